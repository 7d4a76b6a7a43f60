// How the models page keeps up with a download at full speed: the built page
// against the built runtime, pulling a whole model file from the tests'
// stand-in model repository with no rate limit, drawn by WebKitGTK (the
// desktop window's engine, under a private X server) and by headless
// Chromium. The runtime writes a progress line for every read; a proxy
// between them takes the lines as fast as the runtime writes them, as the
// desktop window's network process does, so a page that reads slower than
// that falls behind the download instead of slowing it down.
//   KESTO_BUILD_DIR=BUILD_DIR node scripts/download-bench.mjs [webkit|chromium ...]
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer as createHttpServer } from "node:http";
import { connect, createServer as createTcpServer } from "node:net";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { hostBridgeStandIn, openBrowser } from "./browser.mjs";

const MODEL = { name: "Qwen3 1.7B", size: 1282439264 };
const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const runUnderX = resolve(here, "../../desktop/framework/testing/run-under-x");
const MINI_BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// How long after the pull's last line the page may take to show its end;
// a page that has not by then is measured as it stands.
const GRACE_MS = 15_000;

// In the page, before its own script and after the desktop bridge's
// stand-in: the page's own reads of the pull's stream counted as it takes them, and on
// every frame what the row shows, sent to the bench four times a second.
// It starts the download itself. Times are the wall clock's, in
// milliseconds, as the proxy's are.
function probe(modelName) {
  const clock = () => performance.timeOrigin + performance.now();
  let batch = { pageReads: [], frames: [] };
  setInterval(() => {
    const sent = batch;
    batch = { pageReads: [], frames: [] };
    void fetch("/__bench/report", { method: "POST", body: JSON.stringify(sent) });
  }, 250);
  const lineCount = (bytes) => {
    let n = 0;
    for (const byte of bytes) if (byte === 10) n++;
    return n;
  };
  const original = window.fetch;
  window.fetch = async (...args) => {
    const response = await original(...args);
    if (!String(args[0]).endsWith("/v1/models/pull") || response.body === null) return response;
    // Pulled only when the page asks for its next piece.
    const reader = response.body.getReader();
    const counted = new ReadableStream(
      {
        async pull(controller) {
          const { done, value } = await reader.read();
          if (done) {
            controller.close();
            return;
          }
          batch.pageReads.push([clock(), lineCount(value)]);
          controller.enqueue(value);
        },
      },
      { highWaterMark: 0 },
    );
    return new Response(counted, { status: response.status, headers: response.headers });
  };
  const row = () =>
    [...document.querySelectorAll("article.model-row")].find(
      (article) => article.querySelector("h2")?.textContent === modelName,
    );
  let started = false;
  const frame = () => {
    const shown = row()?.querySelector(".model-download-state");
    if (started) batch.frames.push([clock(), shown ? shown.textContent : null]);
    const button = row()?.querySelector(".model-download-button");
    if (!started && button) {
      started = true;
      button.click();
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Between the page and the runtime: reads the runtime's answers as fast as
// the runtime writes them, holding what the browser has not taken yet, and
// notes when each progress line and the pull's last line passed.
async function startCountingProxy(target) {
  const sent = { lines: [], endedAt: null };
  const PROGRESS = '"type":"progress"';
  const LAST = /"type":"(done|error)"/;
  const server = createTcpServer((client) => {
    const upstream = connect(target, "127.0.0.1");
    let carry = "";
    upstream.on("data", (chunk) => {
      const at = performance.timeOrigin + performance.now();
      const text = carry + chunk.toString("latin1");
      for (let i = text.indexOf(PROGRESS); i !== -1; i = text.indexOf(PROGRESS, i + 1)) {
        if (i + PROGRESS.length > carry.length) sent.lines.push(at);
      }
      if (sent.lines.length > 0 && sent.endedAt === null && LAST.test(text)) sent.endedAt = at;
      carry = text.slice(-PROGRESS.length);
      client.write(chunk);
    });
    client.on("data", (chunk) => upstream.write(chunk));
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    for (const socket of [client, upstream]) socket.on("error", end).on("close", end);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    port: server.address().port,
    sent,
    close: () => new Promise((done) => server.close(done)),
  };
}

// The built page with the probe in front of its script, and the reports' way back.
async function servePage(inject) {
  const seen = { pageReads: [], frames: [] };
  const server = createHttpServer(async (request, response) => {
    if (request.method === "POST" && request.url === "/__bench/report") {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (text) => (body += text));
      request.on("end", () => {
        response.writeHead(204).end();
        const batch = JSON.parse(body);
        seen.pageReads.push(...batch.pageReads);
        seen.frames.push(...batch.frames);
      });
      return;
    }
    const path = (request.url ?? "/").split("?")[0];
    const file = extname(path) === "" ? "index.html" : path.slice(1);
    try {
      let data = await readFile(join(dist, file));
      if (file === "index.html") {
        data = String(data).replace("<script", `<script>${inject()}</script><script`);
      }
      const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
      response.writeHead(200, {
        "Content-Type": types[extname(file)] ?? "application/octet-stream",
      });
      response.end(data);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    seen,
    forget() {
      seen.pageReads.length = 0;
      seen.frames.length = 0;
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Ends when the row has left its download state after the pull ended, or the grace is over. */
async function pullWatched(sent, seen) {
  for (;;) {
    await sleep(250);
    if (sent.endedAt === null) continue;
    const left = seen.frames.some(([at, shown]) => at >= sent.endedAt && shown === null);
    if (left) await sleep(500);
    if (left || Date.now() > sent.endedAt + GRACE_MS) return;
  }
}

function summary(browser, sent, seen) {
  const { pageReads, frames } = seen;
  const lines = sent.lines.length;
  const t0 = sent.lines[0];
  const lastSent = sent.lines.at(-1);
  // Lines the page has taken, and when it took the last one it took.
  let taken = 0;
  let lastTaken = t0;
  let pieces = 0;
  for (const [at, n] of pageReads) {
    if (taken >= lines) break;
    taken += n;
    lastTaken = at;
    pieces++;
  }
  taken = Math.min(taken, lines);
  const sentRate = lines / ((lastSent - t0) / 1000);
  const keptRate = taken / ((lastTaken - t0) / 1000);
  const atEnd = frames.find(([at]) => at >= lastSent);
  const left = frames.find(([at, shown]) => at >= sent.endedAt && shown === null);
  const lastShown = frames.at(-1);
  console.log(`-- ${browser}`);
  console.log(
    `progress lines sent          ${lines} in ${((lastSent - t0) / 1000).toFixed(1)} s: ${sentRate.toFixed(0)} a second`,
  );
  console.log(
    `lines kept up with           ${taken} (${(taken / lines).toFixed(2)} of them), ${keptRate.toFixed(0)} a second: ${(keptRate / sentRate).toFixed(2)} of the rate sent`,
  );
  console.log(`lines per piece read          ${(taken / pieces).toFixed(1)} (${pieces} pieces)`);
  console.log(`row in the next frame        ${atEnd?.[1] ?? "(no frame)"}`);
  console.log(
    `row leaves 正在下载          ${left ? `${(left[0] - sent.endedAt).toFixed(0)} ms after the pull's last line` : `not within ${GRACE_MS / 1000} s of it; it shows ${lastShown?.[1]}`}`,
  );
}

const browsers = {
  async webkit(url, watched) {
    const child = spawn(runUnderX, [MINI_BROWSER, "--geometry=1180x780", url], {
      stdio: "ignore",
      detached: true,
    });
    try {
      await watched;
    } finally {
      process.kill(-child.pid, "SIGTERM");
    }
  },
  async chromium(url, watched) {
    const browser = await openBrowser({ viewport: { width: 1180, height: 780 } });
    try {
      await browser.page.goto(url);
      await watched;
    } finally {
      await browser.close();
    }
  },
};

const chosen = process.argv.slice(2);
// The test rigs are TypeScript; Vite loads them as it loads them for the tests.
const loader = await createServer({ server: { middlewareMode: true }, logLevel: "warn" });
const { startModelRepository } = await loader.ssrLoadModule("/src/testing/modelRepository.ts");
const { startRuntime } = await loader.ssrLoadModule("/src/testing/runtime.ts");
let connection;
const page = await servePage(
  () => `(${hostBridgeStandIn})(${JSON.stringify(connection)});(${probe})("${MODEL.name}")`,
);
const repository = await startModelRepository();
try {
  console.log(`file: ${MODEL.name}, ${MODEL.size} bytes, from the stand-in with no rate limit`);
  for (const name of chosen.length > 0 ? chosen : Object.keys(browsers)) {
    if (name === "webkit" && !existsSync(MINI_BROWSER)) {
      console.log(`-- webkit: no ${MINI_BROWSER}; skipped`);
      continue;
    }
    // A fresh runtime each time: nothing of the last pull on disk.
    const runtime = await startRuntime({
      env: { ...repository.env, KESTO_DEV_ORIGIN: page.origin },
    });
    const proxy = await startCountingProxy(runtime.port);
    connection = { base_url: `http://127.0.0.1:${proxy.port}`, token: "" };
    page.forget();
    try {
      await browsers[name](`${page.origin}/models`, pullWatched(proxy.sent, page.seen));
      summary(name, proxy.sent, page.seen);
    } finally {
      await proxy.close();
      await runtime.stop();
      await repository.idle();
    }
  }
} finally {
  await repository.stop();
  await page.close();
  await loader.close();
}
