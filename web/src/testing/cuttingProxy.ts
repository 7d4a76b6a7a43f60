// A TCP proxy in front of the runtime that breaks the connection of one kind
// of request at a chosen byte: inside the request as it goes out, or inside
// its answer as it comes back. Everything else passes unchanged.
import { connect, createServer } from "node:net";
import type { Socket } from "node:net";
import type { RuntimeConnection } from "../api/types";

/** Where the next matching request's connection breaks: after this many bytes of that side. */
export interface Cut {
  side: "request" | "answer";
  bytes: number;
}

export interface CuttingProxy {
  /** Where the page reaches the runtime through the proxy. */
  connection: RuntimeConnection;
  /** The cut that matching requests meet; none lets them through whole. */
  cut: Cut | null;
  /** The bytes of the last matching request that came from the page. */
  lastRequest(): Buffer;
  /** The bytes of the last matching request's answer that came from the runtime. */
  lastAnswer(): Buffer;
  stop(): Promise<void>;
}

/** Writes what of `chunk` falls within the first `limit` bytes of a side that has sent `sent`; the new count. */
function passUpTo(to: Socket, chunk: Buffer, sent: number, limit: number): number {
  const room = limit - sent;
  if (room > 0) to.write(chunk.subarray(0, room));
  return sent + chunk.length;
}

/** `matches` picks requests by their request line ("POST /v1/chats/…/messages HTTP/1.1"). */
export async function startCuttingProxy(
  target: RuntimeConnection,
  matches: RegExp,
): Promise<CuttingProxy> {
  const targetPort = Number(target.base_url.slice(target.base_url.lastIndexOf(":") + 1));
  const sockets = new Set<Socket>();
  let request: Buffer[] = [];
  let answer: Buffer[] = [];

  const server = createServer((client) => {
    const upstream = connect(targetPort, "127.0.0.1");
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.once("close", () => sockets.delete(socket));
    }
    const broken = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on("error", broken).on("close", broken);
    upstream.on("error", broken).on("close", broken);

    // The cut of the request this connection carries now, and how far each side has come.
    let cut: Cut | null = null;
    let matched = false;
    let requestSent = 0;
    let answerSent = 0;
    client.on("data", (chunk: Buffer) => {
      const line = /^[A-Z]+ \S+ HTTP\/1\.1\r\n/m.exec(chunk.toString("latin1"));
      let from = 0;
      if (line !== null) {
        // A new request on this connection: earlier ones have had their answers.
        matched = matches.test(line[0]);
        cut = matched ? proxy.cut : null;
        if (matched) {
          request = [];
          answer = [];
        }
        requestSent = 0;
        answerSent = 0;
        from = line.index;
        if (from > 0) upstream.write(chunk.subarray(0, from));
      }
      const rest = chunk.subarray(from);
      if (matched) request.push(rest);
      if (cut?.side !== "request") {
        upstream.write(rest);
        return;
      }
      requestSent = passUpTo(upstream, rest, requestSent, cut.bytes);
      if (requestSent >= cut.bytes) broken();
    });
    upstream.on("data", (chunk: Buffer) => {
      if (matched) answer.push(chunk);
      if (cut?.side !== "answer") {
        client.write(chunk);
        return;
      }
      answerSent = passUpTo(client, chunk, answerSent, cut.bytes);
      if (answerSent >= cut.bytes) {
        // What was written goes out before the connection breaks.
        client.end(() => broken());
      }
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;

  const proxy: CuttingProxy = {
    connection: { base_url: `http://127.0.0.1:${port}`, token: target.token },
    cut: null,
    lastRequest: () => Buffer.concat(request),
    lastAnswer: () => Buffer.concat(answer),
    stop: () =>
      new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
  return proxy;
}
