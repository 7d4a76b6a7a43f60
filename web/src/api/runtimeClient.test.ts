// The runtime client against the real runtime: connection, readiness gate,
// route functions and failure texts.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { runtimeText } from "../strings";
import {
  freePort,
  installBridge,
  removeBridge,
  startRuntime,
  type RunningRuntime,
} from "../testing/runtime";

type Client = typeof import("./index");

// Each test gets the client as a fresh page load has it: no connection asked,
// no readiness check made.
async function freshClient(): Promise<Client> {
  vi.resetModules();
  return import("./index");
}

interface Sent {
  url: string;
  method: string;
  headers: Headers;
  result: Promise<unknown>;
}

// Records every request the client sends and passes it on to the real fetch.
function recordRequests(): Sent[] {
  const realFetch = globalThis.fetch;
  const sent: Sent[] = [];
  vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
    const result = realFetch(input, init);
    sent.push({
      url: String(input),
      method: init?.method ?? "GET",
      headers: new Headers(init?.headers),
      result: result.catch(() => undefined),
    });
    return result;
  });
  return sent;
}

const probes = (sent: Sent[]) => sent.filter((request) => request.url.endsWith("/v1/health"));

// Waits until probe n has gone out and been answered (or refused), and the
// gate has set its timer for the next one or given up. Only microtasks run
// in between, so a bounded number of turns is enough.
async function probeAnswered(sent: Sent[], n: number): Promise<void> {
  for (let i = 0; i < 100 && sent[n] === undefined; i++) await Promise.resolve();
  await sent[n].result;
  for (let i = 0; i < 100 && vi.getTimerCount() === 0; i++) await Promise.resolve();
}

const TOKEN = "ks_" + "0123456789abcdef".repeat(4);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeBridge();
});

describe("inside the desktop program", () => {
  let runtime: RunningRuntime;
  beforeAll(async () => {
    runtime = await startRuntime({ token: TOKEN });
  });
  afterAll(() => runtime.stop());

  it("serves every route function with the shell's connection and token", async () => {
    const bridge = installBridge(async () => runtime.connection);
    const sent = recordRequests();
    const api = await freshClient();

    const health = await api.apiGetHealth();
    expect(health).toMatchObject({ status: "ready", version: "0.1.0-dev" });
    expect(await api.apiGetSettings()).toEqual({ context_length: 32768 });
    expect(await api.apiPutSettings({ context_length: 65536 })).toEqual({ context_length: 65536 });
    expect(await api.apiGetSettings()).toEqual({ context_length: 65536 });

    const models = await api.apiListModels();
    expect(models.length).toBeGreaterThan(0);
    expect(models[0]).toMatchObject({ id: "qwen3-1.7b-q4", installed: false });

    const created = await api.apiCreateChat("qwen3-1.7b-q4");
    expect(created).toMatchObject({ model: "qwen3-1.7b-q4", messages: [] });
    await api.apiRenameChat(created.id, "  周报  ");
    expect((await api.apiGetChat(created.id)).id).toBe(created.id);
    expect((await api.apiListChats()).map((chat) => chat.id)).toEqual([created.id]);
    await api.apiStopChat(created.id);
    await api.apiDeleteChat(created.id);
    expect(await api.apiListChats()).toEqual([]);

    // One connection for the page, one readiness check, the token on every request.
    expect(bridge.calls).toEqual(["runtime_connection"]);
    // The gate's one probe, and the health route's own request.
    expect(probes(sent)).toHaveLength(2);
    expect(sent[0].url).toBe(`${runtime.connection.base_url}/v1/health`);
    for (const request of sent) {
      expect(request.headers.get("Authorization")).toBe(`Bearer ${TOKEN}`);
      expect(request.headers.get("Content-Type")).toBe("application/json");
    }
    const rename = sent.find((request) => request.method === "PATCH");
    expect(rename?.url).toBe(`${runtime.connection.base_url}/v1/chats/${created.id}`);
  });

  it("fails with the runtime's own error text, or the status when the body has none", async () => {
    installBridge(async () => runtime.connection);
    const api = await freshClient();
    const cases: { name: string; call: () => Promise<unknown>; text: string }[] = [
      {
        name: "a refused setting",
        call: () => api.apiPutSettings({ context_length: 1000 }),
        text: "上下文大小仅支持 8K、16K、32K 或 64K",
      },
      { name: "an unknown conversation", call: () => api.apiGetChat("nope"), text: "会话不存在" },
      {
        // Encoded as one segment, the id reaches the conversation route and
        // not the router's plain 404.
        name: "an id holding / and ?",
        call: () => api.apiGetChat("a/b?c"),
        text: "会话不存在",
      },
      {
        name: "the router's plain-text 404",
        call: () => api.runtimeFetch("/v1/nothing"),
        text: runtimeText.status(404),
      },
      {
        name: "the router's plain-text 405",
        call: () => api.runtimeFetch("/v1/chats/x", { method: "PUT" }),
        text: runtimeText.status(405),
      },
      {
        name: "an empty title",
        call: () => api.apiRenameChat("x", "  "),
        text: "会话名称不能为空",
      },
    ];
    for (const { name, call, text } of cases) {
      await expect(call(), name).rejects.toThrow(new Error(text));
    }
  });

  it("keeps the caller's abort unchanged", async () => {
    installBridge(async () => runtime.connection);
    const api = await freshClient();
    const controller = new AbortController();
    controller.abort();
    const failure = await api
      .runtimeFetch("/v1/chats", { signal: controller.signal })
      .catch((e: unknown) => e);
    expect(failure).toBe(controller.signal.reason);
    expect((failure as Error).message).not.toBe(runtimeText.connectFailed);
  });

  it("shares one connection and one readiness check between requests started together", async () => {
    const bridge = installBridge(async () => runtime.connection);
    const sent = recordRequests();
    const api = await freshClient();
    const [chats, models, settings] = await Promise.all([
      api.apiListChats(),
      api.apiListModels(),
      api.apiGetSettings(),
    ]);
    expect(chats).toEqual([]);
    expect(models.length).toBeGreaterThan(0);
    expect(settings.context_length).toBeGreaterThan(0);
    expect(bridge.calls).toEqual(["runtime_connection"]);
    expect(probes(sent)).toHaveLength(1);
    expect(sent).toHaveLength(4);
  });

  it("ends the readiness check at once when the runtime refuses the token", async () => {
    installBridge(async () => ({ ...runtime.connection, token: "ks_wrong" }));
    const sent = recordRequests();
    const api = await freshClient();
    await expect(api.apiListChats()).rejects.toThrow(new Error(runtimeText.authFailed));
    expect(sent).toHaveLength(1);
  });

  it("fails every request with the shell's error when it cannot tell the connection", async () => {
    const bridge = installBridge(() => Promise.reject("resolve runtime port failed: busy"));
    const sent = recordRequests();
    const api = await freshClient();
    const texts = await Promise.all(
      [api.apiListChats(), api.apiGetHealth()].map((p) => p.catch((e: Error) => e.message)),
    );
    expect(texts).toEqual([
      "resolve runtime port failed: busy",
      "resolve runtime port failed: busy",
    ]);
    await expect(api.apiListModels()).rejects.toThrow("resolve runtime port failed: busy");
    expect(bridge.calls).toEqual(["runtime_connection"]);
    expect(sent).toHaveLength(0);
  });
});

describe("in a browser", () => {
  it("asks no command and probes the runtime's default address without a token", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // The default port belongs to whatever runtime this machine runs; answer
    // for it rather than reach it.
    const seen: { url: string; headers: Headers }[] = [];
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
      seen.push({ url: String(input), headers: new Headers(init?.headers) });
      throw new TypeError("fetch failed");
    });
    const api = await freshClient();
    expect(api.isDesktopShell()).toBe(false);
    void api.apiListChats().catch(() => undefined);
    for (let i = 0; i < 50 && vi.getTimerCount() === 0; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(100);
    for (let i = 0; i < 100 && seen.length < 2; i++) await Promise.resolve();
    expect(seen.map((request) => request.url)).toEqual([
      "http://127.0.0.1:11588/v1/health",
      "http://127.0.0.1:11588/v1/health",
    ]);
    for (const { headers } of seen) {
      expect(headers.has("Authorization")).toBe(false);
      expect(headers.get("Content-Type")).toBe("application/json");
    }
  });
});

describe("the readiness gate", () => {
  it("probes 13 times at the listed waits, fails, and starts anew with the next request", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const port = await freePort();
    installBridge(async () => ({ base_url: `http://127.0.0.1:${port}`, token: "" }));
    const sent = recordRequests();
    const api = await freshClient();

    const first = api.apiListChats().catch((e: Error) => e.message);
    for (const [n, wait] of api.RUNTIME_READY_BACKOFF_MS.entries()) {
      await probeAnswered(sent, n);
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(sent, `no probe before wait ${n} is over`).toHaveLength(n + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sent, `probe ${n + 1} after ${wait} ms`).toHaveLength(n + 2);
    }
    await probeAnswered(sent, 12);
    expect(await first).toBe(runtimeText.startFailed);
    expect(sent).toHaveLength(13);

    // A runtime that is up by now passes the next request's first probe.
    const runtime = await startRuntime({ port });
    try {
      expect(await api.apiListChats()).toEqual([]);
      expect(probes(sent)).toHaveLength(14);
    } finally {
      await runtime.stop();
    }
  });

  it("lets a runtime that starts late through at the next probe", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const port = await freePort();
    installBridge(async () => ({ base_url: `http://127.0.0.1:${port}`, token: "" }));
    const sent = recordRequests();
    const api = await freshClient();

    const request = api.apiListChats();
    for (const n of [0, 1, 2]) {
      await probeAnswered(sent, n);
      await vi.advanceTimersByTimeAsync(api.RUNTIME_READY_BACKOFF_MS[n]);
    }
    await probeAnswered(sent, 3);
    const runtime = await startRuntime({ port });
    try {
      await vi.advanceTimersByTimeAsync(api.RUNTIME_READY_BACKOFF_MS[3]);
      expect(await request).toEqual([]);
      expect(probes(sent)).toHaveLength(5);
    } finally {
      await runtime.stop();
    }
  });

  it("ends at once with the shell's words for a runtime it saw turned away", async () => {
    const port = await freePort();
    const refusal = "Kesto 已在这个数据文件夹上运行（/data），请先关闭正在运行的 Kesto，再重新打开";
    // The page asked before the runtime was turned away, and again after.
    let told = false;
    const bridge = installBridge(async () => {
      if (told) throw new Error(refusal);
      told = true;
      return { base_url: `http://127.0.0.1:${port}`, token: "" };
    });
    const sent = recordRequests();
    const api = await freshClient();
    await expect(api.apiListChats()).rejects.toThrow(new Error(refusal));
    expect(probes(sent)).toHaveLength(1);
    expect(bridge.calls).toEqual(["runtime_connection", "runtime_connection"]);

    // Told before the page asked: no probe at all.
    installBridge(async () => {
      throw new Error(refusal);
    });
    const later = await freshClient();
    await expect(later.apiListChats()).rejects.toThrow(new Error(refusal));
    expect(probes(sent)).toHaveLength(1);
  });

  it("is never repeated once passed; a runtime gone later fails with the connection text", async () => {
    const runtime = await startRuntime();
    installBridge(async () => runtime.connection);
    const sent = recordRequests();
    const api = await freshClient();
    expect(await api.apiListChats()).toEqual([]);
    await runtime.stop();
    await expect(api.apiListChats()).rejects.toThrow(new Error(runtimeText.connectFailed));
    expect(probes(sent)).toHaveLength(1);
  });
});
