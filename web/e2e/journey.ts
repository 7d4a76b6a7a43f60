// What every journey stands on: the page served from dist/, the built runtime
// on a throw-away home, an engine (the real llama-server on the tiny model, or
// the scripted fake engine where the random model cannot show the case), and
// headless Chromium. The page reaches the runtime through a stand-in of the
// desktop bridge, as the window gives it, unless a journey asks for the plain
// browser road. Each journey ends with a screenshot in the output folder.
import { execFile } from "node:child_process";
import { chmod, mkdir, mkdtemp, rm, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { BrowserContext, Page } from "playwright-core";
import { launchChromium, serveBuiltPage } from "../scripts/browser.mjs";
import { CATALOGUE_FILES } from "../src/testing/modelRepository";
import { binary, startRuntime } from "../src/testing/runtime";
import type { RunningRuntime, RuntimeOptions } from "../src/testing/runtime";

const run = promisify(execFile);

/** The real engine, built once into its cache; the build links it beside the programs. */
export const REAL_ENGINE = process.env.KESTO_LLAMA_SERVER ?? binary("engine/llama-server");

/** Catalogue models the journeys install; Gemma answers as text, Qwen3's reply opens as reasoning. */
export const GEMMA = {
  id: "gemma4-e4b-q4",
  name: "Gemma 4 E4B",
  file: "gemma-4-E4B-it-Q4_K_M.gguf",
};
export const QWEN3 = { id: "qwen3-1.7b-q4", name: "Qwen3 1.7B", file: "Qwen3-1.7B-Q4_K_M.gguf" };

export const outputDir =
  process.env.KESTO_JOURNEY_OUT ?? join(process.env.KESTO_BUILD_DIR ?? "../build", "journeys");

/** The catalogue size of a model file, as the stand-in repository serves it. */
export function catalogueSize(filename: string): number {
  for (const [path, size] of CATALOGUE_FILES) {
    if (path.endsWith(`/${filename}`)) return size;
  }
  throw new Error(`no catalogue file ${filename}`);
}

/**
 * Writes the tiny random model under a catalogue file name, padded to that
 * file's size (a hole, not gigabytes), so the runtime counts it installed and
 * llama-server loads it.
 */
export async function installTinyModel(home: string, filename: string): Promise<void> {
  const path = join(home, "models", filename);
  await mkdir(join(home, "models"), { recursive: true });
  await run(binary("kesto-tiny-gguf"), [path]);
  await truncate(path, catalogueSize(filename));
}

const sse = (delta: Record<string, string>) =>
  `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

/** A fake-engine answer: reasoning pieces, then answer pieces, each sent on its own. */
export function engineScript(
  { reasoning = [], answer = [] }: { reasoning?: string[]; answer?: string[] },
  end = "data: [DONE]\n\n",
): string {
  const pieces = [
    ...reasoning.map((text) => sse({ reasoning_content: text })),
    ...answer.map((text) => sse({ content: text })),
  ];
  return pieces.map((piece) => `${piece}<<flush>>\n`).join("") + end;
}

type Connection = { base_url: string; token: string };

/**
 * The real engine as the tiny model wants it. One thread: on a busy machine
 * llama-server's default of a thread per core waits at every token for the
 * slowest of them (a second per token instead of a millisecond). No mmap:
 * mapping the file maps all of its gigabytes of padding up front (20 s).
 * A fixed seed: the tiny model ends a reply at random, now and then before
 * its first word, and a journey must see the same answer on every run.
 */
export async function tinyModelEngine(dir: string): Promise<string> {
  const path = join(dir, "llama-server");
  await writeFile(path, `#!/bin/sh\nexec '${REAL_ENGINE}' "$@" --threads 1 --no-mmap --seed 7\n`);
  await chmod(path, 0o755);
  return path;
}

export interface JourneyOptions {
  /** "real": llama-server on the tiny model; "fake": the scripted engine; or a path. */
  engine?: "real" | "fake" | string;
  /** Models to place as installed before the page opens. */
  install?: string[];
  /** The fake engine's first answer. */
  script?: string;
  runtime?: RuntimeOptions;
  /**
   * What the stand-in bridge answers for runtime_connection: the runtime's own
   * connection unless given; "none" leaves the bridge out (the plain browser
   * road, which talks to 127.0.0.1:11588).
   */
  connection?: Connection | "none" | ((runtime: Connection) => Connection);
  viewport?: { width: number; height: number };
}

export interface Journey {
  page: Page;
  browser: BrowserContext;
  origin: string;
  runtime: RunningRuntime;
  /** The fake engine's next answers. */
  setScript(text: string): Promise<void>;
  /** A JSON request to the runtime from outside the page. */
  api<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  /** What the stand-in bridge's file picker answers next: a file the user chose. */
  pick(name: string, mediaType: string, content: Buffer): Promise<void>;
  /** Saves a screenshot of the page as NAME.png in the output folder. */
  shot(name: string): Promise<void>;
  /** Errors the page threw; a journey ends with none. */
  pageErrors: string[];
  close(): Promise<void>;
}

let server: Awaited<ReturnType<typeof serveBuiltPage>> | undefined;

async function pageServer(): Promise<string> {
  server ??= await serveBuiltPage();
  return server.origin;
}

export async function closePageServer(): Promise<void> {
  await server?.close();
  server = undefined;
}

export async function startJourney(options: JourneyOptions = {}): Promise<Journey> {
  const origin = await pageServer();
  const scriptDir = await mkdtemp(join(tmpdir(), "kesto-journey-"));
  const script = join(scriptDir, "engine-script");
  await writeFile(script, options.script ?? engineScript({ answer: ["好"] }));
  const real = options.engine === undefined || options.engine === "real";
  const engine = real
    ? await tinyModelEngine(scriptDir)
    : options.engine === "fake"
      ? binary("kesto-fake-llama-server")
      : options.engine!;
  const runtime = await startRuntime({
    ...options.runtime,
    llamaServer: engine,
    env: { KESTO_DEV_ORIGIN: origin, FAKE_ENGINE_SCRIPT: script, ...options.runtime?.env },
  });
  // The real engine loads the tiny model; for the fake one a file is enough.
  for (const file of options.install ?? []) {
    if (real) await installTinyModel(runtime.home, file);
    else await runtime.installFile(file);
  }

  const profile = join(scriptDir, "profile");
  const browser = await launchChromium(profile, {
    viewport: options.viewport ?? { width: 1180, height: 780 },
  });
  const connection =
    typeof options.connection === "function"
      ? options.connection(runtime.connection)
      : (options.connection ?? runtime.connection);
  if (connection !== "none") {
    // The desktop program's bridge, answering only where the runtime listens.
    // Its file picker answers with what the journey put up with `pick`, once.
    await browser.addInitScript((answer) => {
      const host = globalThis as Record<string, unknown>;
      host.__hostBridge = {
        invoke: (command: string) => {
          if (command === "runtime_connection") return Promise.resolve(answer);
          if (command === "pick_local_attachment") {
            const picked = host.__journeyPick ?? null;
            host.__journeyPick = null;
            return Promise.resolve(picked);
          }
          return Promise.reject(`Command ${command} not found`);
        },
        channel: () => null,
      };
    }, connection);
  }
  const page = browser.pages()[0] ?? (await browser.newPage());
  const pageErrors: string[] = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await mkdir(outputDir, { recursive: true });

  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (runtime.connection.token !== "") {
    headers.Authorization = `Bearer ${runtime.connection.token}`;
  }
  return {
    page,
    browser,
    origin,
    runtime,
    pageErrors,
    setScript: (text) => writeFile(script, text),
    async api(method, path, body) {
      const response = await fetch(`${runtime.connection.base_url}${path}`, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      return (text.startsWith("{") ? JSON.parse(text) : text) as never;
    },
    async pick(name, mediaType, content) {
      const picked = {
        name,
        media_type: mediaType,
        size: content.length,
        data: content.toString("base64"),
      };
      await page.evaluate((value) => {
        (globalThis as Record<string, unknown>).__journeyPick = value;
      }, picked);
    },
    async shot(name) {
      await page.screenshot({ path: join(outputDir, `${name}.png`) });
    },
    async close() {
      await browser.close();
      await runtime.stop();
      await rm(scriptDir, { recursive: true, force: true });
    },
  };
}
