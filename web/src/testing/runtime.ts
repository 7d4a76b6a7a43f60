// Test rigs: the real built runtime on a free port with a throw-away home, a
// small HTTP peer for streams the runtime cannot be made to send, and a
// listener that never answers.
export { installBridge, removeBridge } from "./bridge";
export type { CommandScript, ScriptedBridge } from "./bridge";
import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import type { IncomingMessage, ServerResponse } from "node:http";
import { connect, createServer as createTcpServer } from "node:net";
import type { Socket } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import type { RuntimeConnection } from "../api/types";

// No URL object: under jsdom the global URL is jsdom's, which resolves against its own page.
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const buildDir = process.env.KESTO_BUILD_DIR ?? join(repoRoot, "build");

export const binary = (name: string) => join(buildDir, "bin", name);

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createTcpServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address !== null ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

// The runtime writes its start line just before it listens. The pause between
// tries comes from node:timers, which tests that fake the page's timers leave alone.
async function acceptsConnections(port: number): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const open = await new Promise<boolean>((done) => {
      const socket = connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        done(true);
      });
      socket.once("error", () => done(false));
    });
    if (open) return;
    if (attempt === 500) throw new Error(`kesto-runtime does not listen on ${port}`);
    await delay(10);
  }
}

export interface RunningRuntime {
  connection: RuntimeConnection;
  port: number;
  home: string;
  /** Makes a catalogue model count as installed, as a finished download does. */
  installFile(filename: string): Promise<void>;
  stop(): Promise<void>;
}

export interface RuntimeOptions {
  token?: string;
  port?: number;
  /** Extra environment for the runtime and its engine (the fake engine's script). */
  env?: Record<string, string>;
  /** The engine program; the scripted fake engine unless given. */
  llamaServer?: string;
}

export async function startRuntime(options: RuntimeOptions = {}): Promise<RunningRuntime> {
  const port = options.port ?? (await freePort());
  const token = options.token ?? "";
  const home = await mkdtemp(join(tmpdir(), "kesto-web-"));
  const env: Record<string, string> = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (value !== undefined && !key.startsWith("KESTO_") && !/_proxy$/i.test(key)) env[key] = value;
  }
  Object.assign(env, { KESTO_TOKEN: token }, options.env);
  const child = spawn(
    binary("kesto-runtime"),
    [
      "--listen",
      `127.0.0.1:${port}`,
      "--home",
      home,
      "--llama-server",
      options.llamaServer ?? binary("kesto-fake-llama-server"),
    ],
    { env, stdio: ["ignore", "ignore", "pipe"] },
  );
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  await new Promise<void>((done, fail) => {
    let log = "";
    child.once("error", fail);
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text: string) => {
      log += text;
      if (log.includes("[runtime] start listen=")) done();
    });
    child.once("exit", (code) =>
      fail(new Error(`kesto-runtime ended (${code}) before listening:\n${log}`)),
    );
  });
  await acceptsConnections(port);
  return {
    connection: { base_url: `http://127.0.0.1:${port}`, token },
    port,
    home,
    async installFile(filename) {
      await mkdir(join(home, "models"), { recursive: true });
      await writeFile(join(home, "models", filename), "");
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      await rm(home, { recursive: true, force: true });
    },
  };
}

export type PeerHandler = (request: IncomingMessage, response: ServerResponse) => void;

export interface HttpPeer {
  connection: RuntimeConnection;
  stop(): Promise<void>;
}

/** A small HTTP peer that is healthy and answers every other path with `handler`. */
export async function startPeer(handler: PeerHandler): Promise<HttpPeer> {
  const sockets = new Set<Socket>();
  const server = createServer((request, response) => {
    if (request.url === "/v1/health") {
      response.writeHead(200, { "Content-Type": "application/json" }).end('{"status":"ready"}');
      return;
    }
    handler(request, response);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.once("close", () => sockets.delete(socket));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;
  return {
    connection: { base_url: `http://127.0.0.1:${port}`, token: "" },
    stop: () =>
      new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
}

/** A TCP listener that takes connections and never answers: a download that hangs. */
export async function startSilentProxy(): Promise<{ url: string; stop(): Promise<void> }> {
  const sockets = new Set<Socket>();
  const server = createTcpServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => undefined);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    stop: () =>
      new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
}
