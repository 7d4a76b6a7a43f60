// Saves a screenshot of the models page while a download runs: the built page
// from dist/, the built runtime, and the stand-in model repository of the
// tests, with about a third of the file already on disk from an earlier pull.
//   KESTO_BUILD_DIR=../build node scripts/screenshot-download.mjs OUT.png [WIDTH HEIGHT]
import { mkdirSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createServer } from "vite";
import { hostBridgeStandIn, openBrowser, serveBuiltPage } from "./browser.mjs";

const [out = "models-download.png", width = "1180", height = "780"] = process.argv.slice(2);
const MODEL = { name: "Qwen3 1.7B", filename: "Qwen3-1.7B-Q4_K_M.gguf", size: 1282439264 };

// The test rigs are TypeScript; Vite loads them as it loads them for the tests.
const loader = await createServer({ server: { middlewareMode: true }, logLevel: "warn" });
const { startModelRepository } = await loader.ssrLoadModule("/src/testing/modelRepository.ts");
const { startRuntime } = await loader.ssrLoadModule("/src/testing/runtime.ts");

const server = await serveBuiltPage();
const { origin } = server;
const repository = await startModelRepository();
repository.throttle = { bytes: 64 * 1024, everyMs: 10 };
const runtime = await startRuntime({ env: { ...repository.env, KESTO_DEV_ORIGIN: origin } });

// The chunk files of an earlier, cancelled pull, as holes: 35 % of each range.
const models = join(runtime.home, "models");
mkdirSync(models, { recursive: true });
const range = MODEL.size / 4;
for (let k = 0; k < 4; k++) {
  const chunk = join(models, `${MODEL.filename}.part.chunk-${k * range}-${(k + 1) * range - 1}`);
  writeFileSync(chunk, "");
  truncateSync(chunk, Math.floor(range * 0.35));
}

const browser = await openBrowser({ viewport: { width: Number(width), height: Number(height) } });
try {
  const { page } = browser;
  await page.addInitScript(hostBridgeStandIn, runtime.connection);
  await page.goto(`${origin}/models`, { waitUntil: "networkidle" });
  const row = page.locator("article", { has: page.getByRole("heading", { name: MODEL.name }) });
  await row.locator(".model-download-button").click();
  await row.locator(".model-download-meta", { hasText: "/s" }).waitFor();
  await page.waitForTimeout(1500);
  await row.scrollIntoViewIfNeeded();
  await page.screenshot({ path: out });
  await row.getByRole("button", { name: "取消" }).click();
  await row.locator(".model-download-button").waitFor();
  await repository.idle();
  console.log(out);
} finally {
  await browser.close();
  await runtime.stop();
  await repository.stop();
  await server.close();
  await loader.close();
}
