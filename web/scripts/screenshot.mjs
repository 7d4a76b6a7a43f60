// Serves the built page from dist/ and saves a screenshot of one of its paths
// in headless Chromium, for looking at what the page draws.
//   node scripts/screenshot.mjs PATH OUT.png [WIDTH HEIGHT]
import { openBrowser, serveBuiltPage } from "./browser.mjs";

const [path = "/", out = "page.png", width = "1180", height = "780"] = process.argv.slice(2);

const server = await serveBuiltPage();
const browser = await openBrowser({ viewport: { width: Number(width), height: Number(height) } });
try {
  const { page } = browser;
  await page.goto(`${server.origin}${path}`, { waitUntil: "networkidle" });
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await browser.close();
  await server.close();
}
