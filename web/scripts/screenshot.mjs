// Serves the built page from dist/ and saves a screenshot of one of its paths
// in headless Chromium, for looking at what the page draws.
//   node scripts/screenshot.mjs PATH OUT.png [WIDTH HEIGHT]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { preview } from "vite";

const [path = "/", out = "page.png", width = "1180", height = "780"] = process.argv.slice(2);

const server = await preview({ preview: { host: "127.0.0.1", port: 0 }, logLevel: "warn" });
const address = server.httpServer.address();
const profile = mkdtempSync(join(tmpdir(), "kesto-shot-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  viewport: { width: Number(width), height: Number(height) },
  // As root Chromium needs --no-sandbox; the rest keeps it off the network.
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  await page.goto(`http://127.0.0.1:${address.port}${path}`, { waitUntil: "networkidle" });
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await browser.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}
