// Headless Chromium as the page's scripts drive it: Debian's browser on a
// fresh profile, and the built page from dist/ served to it.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { preview } from "vite";

// As root Chromium needs --no-sandbox; the rest keeps it off the network.
const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** Chromium on the profile folder `profile`, which the caller owns. */
export function launchChromium(profile, { viewport, args = [] } = {}) {
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    ...(viewport === undefined ? {} : { viewport }),
    args: [...ARGS, ...args],
  });
}

/**
 * Chromium on a profile of its own, with its first page, which reports the
 * errors the page throws; `close` ends it and removes the profile.
 */
export async function openBrowser({ viewport, args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "kesto-browser-"));
  const context = await launchChromium(profile, { viewport, args });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * In the page, before its own script: the desktop program's bridge, answering
 * only where the runtime listens. It runs in the page, so it uses nothing
 * outside itself.
 */
export function hostBridgeStandIn(connection) {
  globalThis.__hostBridge = {
    invoke: (command) =>
      command === "runtime_connection"
        ? Promise.resolve(connection)
        : Promise.reject(`Command ${command} not found`),
    channel: () => null,
  };
}

/** Serves dist/ on a free loopback port. */
export async function serveBuiltPage() {
  const server = await preview({ preview: { host: "127.0.0.1", port: 0 }, logLevel: "warn" });
  return {
    origin: `http://127.0.0.1:${server.httpServer.address().port}`,
    close: () => server.close(),
  };
}
