// A stand-in for the model repository on loopback: the catalogue's files at
// their exact sizes and URLs, served over TLS under a throw-away CA, reached
// through a CONNECT proxy that the runtime takes from HTTPS_PROXY. The bytes
// are made as they are sent, so no file of gigabytes is ever written; they are
// not the real models', so a finished file fails its digest check.
import { mkdtemp, rm } from "node:fs/promises";
import { createServer as createHttpServer } from "node:http";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { connect } from "node:net";
import type { Server, Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { makeThrowawayCa } from "./throwawayCa";

const HOST = "huggingface.co";

/** Each catalogue file's path on the repository and its size in bytes. */
export const CATALOGUE_FILES: ReadonlyMap<string, number> = new Map([
  ["/ggml-org/Qwen3-1.7B-GGUF/resolve/main/Qwen3-1.7B-Q4_K_M.gguf", 1282439264],
  ["/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf", 2740937888],
  ["/unsloth/Qwen3.5-4B-GGUF/resolve/main/mmproj-BF16.gguf", 675569344],
  ["/unsloth/Qwen3.5-9B-GGUF/resolve/main/Qwen3.5-9B-Q4_K_M.gguf", 5680522464],
  ["/unsloth/Qwen3.5-9B-GGUF/resolve/main/mmproj-BF16.gguf", 921705024],
  [
    "/ggml-org/gemma-4-E4B-it-GGUF/resolve/2714b5519c6c3516b1000e7c5e1eba998dfe1fe8/gemma-4-E4B-it-Q4_K_M.gguf",
    5335289824,
  ],
  [
    "/ggml-org/gemma-4-E4B-it-GGUF/resolve/2714b5519c6c3516b1000e7c5e1eba998dfe1fe8/mmproj-gemma-4-E4B-it-Q8_0.gguf",
    559874528,
  ],
  [
    "/bartowski/deepseek-ai_DeepSeek-R1-0528-Qwen3-8B-GGUF/resolve/main/deepseek-ai_DeepSeek-R1-0528-Qwen3-8B-Q4_K_M.gguf",
    5027783040,
  ],
  ["/unsloth/Qwen3.6-27B-GGUF/resolve/main/Qwen3.6-27B-Q4_K_M.gguf", 16817244384],
  ["/unsloth/Qwen3.6-27B-GGUF/resolve/main/mmproj-BF16.gguf", 931146304],
  ["/Qwen/Qwen3-4B-GGUF/resolve/main/Qwen3-4B-Q4_K_M.gguf", 2497280256],
]);

// Byte i of every file is i mod 251: cheap to make at any offset, and a
// prime period, so a piece put at the wrong place shows.
const PERIOD = 251;
const MAX_PIECE = 1 << 20;
const pattern = Buffer.alloc(MAX_PIECE + PERIOD, 0);
for (let i = 0; i < pattern.length; i++) pattern[i] = i % PERIOD;

/** The stand-in's bytes of any file from `from` on, `length` of them (at most 1 MiB). */
export function repositoryBytes(from: number, length: number): Buffer {
  const at = from % PERIOD;
  return pattern.subarray(at, at + Math.min(length, MAX_PIECE));
}

export interface RepositoryRequest {
  path: string;
  range: string | undefined;
}

/** Each answer sends `bytes` and then waits `everyMs` before its next piece. */
export interface Throttle {
  bytes: number;
  everyMs: number;
}

export interface ModelRepository {
  /** HTTPS_PROXY and SSL_CERT_FILE for the runtime. */
  env: Record<string, string>;
  /** Every file request in the order they came. */
  requests: RepositoryRequest[];
  /** The proxy's tunnel targets. */
  tunnels: string[];
  throttle: Throttle | null;
  /** Requests and bodies wait until `release`. */
  hold(): void;
  release(): void;
  /** Resolves once no answer is open: the runtime has let go of every request. */
  idle(): Promise<void>;
  stop(): Promise<void>;
}

type Span = { start: number; end: number } | "unsatisfiable" | null;

// "bytes=a-b" or "bytes=a-", both ends inclusive; null for no or another range.
function parseRange(header: string | undefined, size: number): Span {
  const match = header === undefined ? null : /^bytes=(\d+)-(\d*)$/.exec(header);
  if (match === null) return null;
  const start = Number(match[1]);
  const end = match[2] === "" ? size - 1 : Math.min(Number(match[2]), size - 1);
  return start >= size || end < start ? "unsatisfiable" : { start, end };
}

// Resolves when the answer can take more bytes, or is gone.
function drained(response: ServerResponse): Promise<void> {
  return new Promise((done) => {
    const wake = () => {
      response.off("drain", wake);
      response.off("close", wake);
      done();
    };
    response.on("drain", wake);
    response.on("close", wake);
  });
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  return typeof address === "object" && address !== null ? address.port : 0;
}

export async function startModelRepository(): Promise<ModelRepository> {
  const dir = await mkdtemp(join(tmpdir(), "kesto-repo-"));
  const ca = await makeThrowawayCa(dir, [HOST]);
  const sockets = new Set<Socket>();
  const track = (socket: Socket) => {
    sockets.add(socket);
    socket.once("close", () => sockets.delete(socket));
  };

  let gate: Promise<void> | null = null;
  let openGate: () => void = () => undefined;
  let open = 0;
  let idleWaiters: (() => void)[] = [];
  const finished = () => {
    open -= 1;
    if (open > 0) return;
    for (const wake of idleWaiters) wake();
    idleWaiters = [];
  };

  const repository: ModelRepository = {
    env: { HTTPS_PROXY: "", SSL_CERT_FILE: ca.caFile },
    requests: [],
    tunnels: [],
    throttle: null,
    hold() {
      gate ??= new Promise((done) => (openGate = done));
    },
    release() {
      openGate();
      gate = null;
    },
    idle() {
      return open === 0 ? Promise.resolve() : new Promise((done) => idleWaiters.push(done));
    },
    stop: async () => {
      repository.release();
      for (const socket of sockets) socket.destroy();
      await Promise.all([files, proxy].map((server) => new Promise((done) => server.close(done))));
      await rm(dir, { recursive: true, force: true });
    },
  };

  async function send(request: IncomingMessage, response: ServerResponse): Promise<void> {
    let closed = false;
    response.once("close", () => (closed = true));
    const path = (request.url ?? "").split("?")[0];
    const range = request.headers.range;
    repository.requests.push({ path, range });
    if (gate !== null) await gate;
    const size = CATALOGUE_FILES.get(path);
    if (size === undefined || request.headers.host !== HOST) {
      response.writeHead(404).end();
      return;
    }
    const span = parseRange(range, size);
    if (span === "unsatisfiable") {
      response.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
      return;
    }
    const { start, end } = span ?? { start: 0, end: size - 1 };
    const head: Record<string, string | number> = {
      "Content-Type": "application/octet-stream",
      "Content-Length": end - start + 1,
      "Accept-Ranges": "bytes",
    };
    if (span !== null) head["Content-Range"] = `bytes ${start}-${end}/${size}`;
    response.writeHead(span === null ? 200 : 206, head);
    for (let at = start; at <= end && !closed;) {
      if (gate !== null) await gate;
      const piece = repositoryBytes(
        at,
        Math.min(end + 1 - at, repository.throttle?.bytes ?? MAX_PIECE),
      );
      at += piece.length;
      if (!response.write(piece) && !closed) await drained(response);
      if (repository.throttle !== null) await delay(repository.throttle.everyMs);
    }
    response.end();
  }

  const files = createHttpsServer({ cert: ca.cert, key: ca.key }, (request, response) => {
    open += 1;
    response.once("close", finished);
    send(request, response).catch(() => response.destroy());
  });
  files.on("connection", track);
  files.on("secureConnection", (socket) => socket.on("error", () => undefined));
  const filesPort = await listen(files);

  // Every tunnel goes to the stand-in, whatever host it names.
  const proxy = createHttpServer((_request, response) => response.writeHead(405).end());
  proxy.on("connection", track);
  proxy.on("connect", (request: IncomingMessage, client: Socket, head: Buffer) => {
    repository.tunnels.push(request.url ?? "");
    const upstream = connect(filesPort, "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length > 0) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    track(upstream);
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    upstream.on("error", end).on("close", end);
    client.on("error", end).on("close", end);
  });
  repository.env.HTTPS_PROXY = `http://127.0.0.1:${await listen(proxy)}`;
  return repository;
}
