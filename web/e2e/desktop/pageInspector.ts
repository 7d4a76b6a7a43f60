// Reads the page inside the desktop window through the web view's own remote
// inspector, which the web view serves when the variable
// WEBKIT_INSPECTOR_HTTP_SERVER names an address: what the window has laid
// out and scrolled, where its pixels alone cannot tell (which message lies
// under the middle of the list, how far it moved). Input still goes to the
// window as a user gives it; the inspector only looks.
import { createServer } from "node:net";

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** A loopback port that nothing listens on now. */
export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => done(typeof address === "object" && address ? address.port : 0));
    });
  });
}

interface Reply {
  id: number;
  error?: unknown;
  result?: { result: { value?: unknown }; wasThrown?: boolean };
}

export interface PageInspector {
  /** The value of a JavaScript expression in the page; a promise is awaited. */
  evaluate<T>(expression: string): Promise<T>;
  close(): void;
}

/**
 * Connects to the inspector on `port` once it lists the window's page; gives
 * up after `ms`. The page is one target of the inspected web view, reached
 * through that view's target messages.
 */
export async function inspectPage(port: number, ms = 30_000): Promise<PageInspector> {
  const deadline = Date.now() + ms;
  const base = `127.0.0.1:${port}`;
  let socketPath: string | undefined;
  while (socketPath === undefined) {
    if (Date.now() > deadline) throw new Error(`no inspectable page at ${base}`);
    const listing = await fetch(`http://${base}/`).then(
      (response) => response.text(),
      () => "",
    );
    socketPath = /\/socket\/\d+\/\d+\/WebPage/.exec(listing)?.[0];
    if (socketPath === undefined) await sleep(200);
  }
  const socket = new WebSocket(`ws://${base}${socketPath}`);
  const waiting = new Map<number, (reply: Reply) => void>();
  let nextId = 1;
  const target = new Promise<string>((found, fail) => {
    socket.addEventListener("error", () => fail(new Error(`inspector at ${base} failed`)));
    socket.addEventListener("message", (event) => {
      const message = JSON.parse(String(event.data));
      if (message.method === "Target.targetCreated") found(message.params.targetInfo.targetId);
      if (message.method === "Target.dispatchMessageFromTarget") {
        const reply = JSON.parse(message.params.message) as Reply;
        waiting.get(reply.id)?.(reply);
        waiting.delete(reply.id);
      }
    });
  });
  const targetId = await Promise.race([
    target,
    sleep(Math.max(0, deadline - Date.now())).then(() => {
      throw new Error(`the inspector at ${base} named no page`);
    }),
  ]);

  return {
    evaluate<T>(expression: string) {
      return new Promise<T>((done, fail) => {
        const id = nextId++;
        waiting.set(id, (reply) => {
          if (reply.error !== undefined) fail(new Error(JSON.stringify(reply.error)));
          else if (reply.result?.wasThrown) fail(new Error(JSON.stringify(reply.result.result)));
          else done(reply.result?.result.value as T);
        });
        const message = {
          id,
          method: "Runtime.evaluate",
          params: { expression, returnByValue: true, awaitPromise: true },
        };
        socket.send(
          JSON.stringify({
            id: nextId++,
            method: "Target.sendMessageToTarget",
            params: { targetId, message: JSON.stringify(message) },
          }),
        );
      });
    },
    close: () => socket.close(),
  };
}
