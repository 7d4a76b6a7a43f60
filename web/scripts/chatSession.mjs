// The built page in headless Chromium against the built runtime, which runs
// the scripted fake engine: what the desktop window shows, without the
// window. The page reaches the runtime through a stand-in of the desktop
// bridge that answers runtime_connection.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { openBrowser, serveBuiltPage } from "./browser.mjs";

/** A catalogue model that counts as installed once its file exists. */
export const MODEL = { id: "qwen3-1.7b-q4", filename: "Qwen3-1.7B-Q4_K_M.gguf" };

const sse = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

/**
 * A fake-engine answer: reasoning pieces, then answer pieces, each sent on
 * its own; it ends normally, or "hang"s (never ends), or "close"s the
 * connection in the middle of the body.
 */
export function engineScript({ reasoning = [], answer = [], end = "done" }) {
  const pieces = [
    ...reasoning.map((text) => sse({ reasoning_content: text })),
    ...answer.map((text) => sse({ content: text })),
  ];
  const last = { done: "data: [DONE]\n\n", hang: "<<hang>>\n", close: "<<close>>\n" }[end];
  return pieces.map((piece) => `${piece}<<flush>>\n`).join("") + last;
}

function startRuntime(buildDir, home, env) {
  const port = 20000 + Math.floor(Math.random() * 20000);
  const child = spawn(
    join(buildDir, "bin", "kesto-runtime"),
    [
      "--listen",
      `127.0.0.1:${port}`,
      "--home",
      home,
      "--llama-server",
      join(buildDir, "bin", "kesto-fake-llama-server"),
    ],
    { env: { ...process.env, KESTO_TOKEN: "", ...env }, stdio: ["ignore", "ignore", "pipe"] },
  );
  return new Promise((done, fail) => {
    let log = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => {
      log += text;
      if (log.includes("[runtime] start listen="))
        done({ child, baseUrl: `http://127.0.0.1:${port}` });
    });
    child.once("exit", (code) => fail(new Error(`kesto-runtime ended (${code}):\n${log}`)));
  });
}

export async function startSession({
  buildDir,
  viewport = { width: 1180, height: 780 },
  engineEnv = {},
  // Files the runtime's home holds before it starts, by name: a stored conversation.
  homeFiles = {},
}) {
  const server = await serveBuiltPage();
  const { origin } = server;
  const home = mkdtempSync(join(tmpdir(), "kesto-page-"));
  mkdirSync(join(home, "models"));
  writeFileSync(join(home, "models", MODEL.filename), "");
  for (const [name, text] of Object.entries(homeFiles)) writeFileSync(join(home, name), text);
  const script = join(home, "engine-script");
  writeFileSync(script, engineScript({ answer: ["好"] }));
  const runtime = await startRuntime(resolve(buildDir), home, {
    KESTO_DEV_ORIGIN: origin,
    FAKE_ENGINE_SCRIPT: script,
    ...engineEnv,
  });
  const browser = await openBrowser({ viewport });
  await browser.context.addInitScript(
    ({ baseUrl, modelId }) => {
      window.__hostBridge = {
        invoke: async (command) => {
          if (command === "runtime_connection") return { base_url: baseUrl, token: "" };
          throw `Command ${command} not found`;
        },
        channel: () => ({}),
      };
      localStorage.setItem("kesto.selected_model", modelId);
    },
    { baseUrl: runtime.baseUrl, modelId: MODEL.id },
  );
  const close = async () => {
    await browser.close();
    await server.close();
    runtime.child.kill("SIGTERM");
    await new Promise((done) => runtime.child.once("exit", done));
    rmSync(home, { recursive: true, force: true });
  };
  const { page } = browser;
  page.on("console", (m) => process.env.BENCH_DEBUG && console.log("page:", m.text()));

  return {
    page,
    origin,
    baseUrl: runtime.baseUrl,
    /** The fake engine's next answers. */
    setAnswer: (text) => writeFileSync(script, text),
    /** A request to the runtime from outside the page. */
    async api(path, body) {
      const response = await fetch(`${runtime.baseUrl}${path}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return path.includes("/messages") ? response.text() : response.json();
    },
    close,
  };
}
