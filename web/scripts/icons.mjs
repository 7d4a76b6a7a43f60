// Draws the brand icon and the favicon from src/assets/kesto-icon.svg in
// headless Chromium, so that the PNGs can be made again from their source.
//   node scripts/icons.mjs
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser } from "./browser.mjs";

const web = fileURLToPath(new URL("..", import.meta.url));
const svg = readFileSync(join(web, "src/assets/kesto-icon.svg"), "utf8");
const outputs = [
  { path: join(web, "src/assets/kesto-icon.png"), size: 128 },
  { path: join(web, "public/favicon.png"), size: 32 },
];

const browser = await openBrowser({ args: ["--force-color-profile=srgb"] });
try {
  const { page } = browser;
  for (const { path, size } of outputs) {
    await page.setViewportSize({ width: size, height: size });
    const scaled = svg.replace(/ width="128" height="128"/, ` width="${size}" height="${size}"`);
    await page.setContent(
      `<!doctype html><body style="margin:0;background:transparent">${scaled}</body>`,
    );
    await page.screenshot({
      path,
      omitBackground: true,
      clip: { x: 0, y: 0, width: size, height: size },
    });
    console.log(path);
  }
} finally {
  await browser.close();
}
