import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Chat } from "../api";
import {
  installBridge,
  removeBridge,
  startPeer,
  startRuntime,
  type RunningRuntime,
} from "../testing/runtime";

type Stores = typeof import("./index");
type Api = typeof import("../api");

// A page load of its own: the client asks the given connection.
async function load(connection: { base_url: string; token: string }) {
  installBridge(async () => connection);
  vi.resetModules();
  const stores: Stores = await import("./index");
  const api: Api = await import("../api");
  return { ...stores, api };
}

const chat = (id: string, title = id): Chat => ({
  id,
  title,
  model: "m",
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
  messages: [],
});

describe("ChatStore", () => {
  let runtime: RunningRuntime;
  let page: Awaited<ReturnType<typeof load>>;
  beforeAll(async () => {
    runtime = await startRuntime();
  });
  afterAll(async () => {
    removeBridge();
    await runtime.stop();
  });
  beforeEach(async () => {
    page = await load(runtime.connection);
    for (const known of await page.api.apiListChats()) await page.api.apiDeleteChat(known.id);
  });

  it("refresh keeps streaming local copies: in the runtime's place, or first when it lists them not", async () => {
    const { api, useChatStore } = page;
    const a = await api.apiCreateChat("m");
    const b = await api.apiCreateChat("m");
    const c = await api.apiCreateChat("m");
    const store = useChatStore.getState();

    const refreshed = store.refresh();
    // What streams in while the list is on its way must survive it.
    const growing: Chat = {
      ...b,
      messages: [
        { id: "stream-1", role: "assistant", content: "部分回答", created_at: b.created_at },
      ],
    };
    const unsaved1 = chat("new-1");
    const unsaved2 = chat("new-2");
    store.upsert(growing);
    store.upsert(unsaved2);
    store.upsert(unsaved1);
    for (const id of [b.id, "new-1", "new-2"]) store.setStreaming(id, true);
    expect(useChatStore.getState().loading).toBe(true);
    await refreshed;

    const { chats, loading, error } = useChatStore.getState();
    expect(chats.map((known) => known.id)).toEqual(["new-2", "new-1", c.id, b.id, a.id]);
    expect(chats[3]).toBe(growing);
    expect(chats[2]).toMatchObject({ id: c.id, messages: [] });
    expect({ loading, error }).toEqual({ loading: false, error: null });
  });

  it("upsert puts a new conversation first and keeps or moves a known one", () => {
    const { useChatStore } = page;
    const cases = [
      { name: "new", record: chat("d"), moveToTop: false, order: ["d", "a", "b", "c"] },
      { name: "known, in place", record: chat("b", "B"), moveToTop: false, order: ["a", "b", "c"] },
      {
        name: "known, to the top",
        record: chat("c", "C"),
        moveToTop: true,
        order: ["c", "a", "b"],
      },
    ];
    for (const { name, record, moveToTop, order } of cases) {
      const before = [chat("a"), chat("b"), chat("c")];
      useChatStore.setState({ chats: before });
      useChatStore.getState().upsert(record, moveToTop);
      const after = useChatStore.getState().chats;
      expect(
        after.map((known) => known.id),
        name,
      ).toEqual(order);
      expect(
        after.find((known) => known.id === record.id),
        name,
      ).toBe(record);
      expect(
        after.find((known) => known.id === "a"),
        name,
      ).toBe(before[0]);
      expect(
        before.map((known) => known.id),
        `${name}: the old list stays`,
      ).toEqual(["a", "b", "c"]);
    }
  });

  it("rename sends the title unchanged and keeps it trimmed; a refusal keeps the list", async () => {
    const { api, useChatStore } = page;
    const first = await api.apiCreateChat("m");
    const second = await api.apiCreateChat("m");
    await useChatStore.getState().refresh();
    const before = useChatStore.getState().chats;
    const fetchSpy = vi.spyOn(globalThis, "fetch");

    await useChatStore.getState().rename(first.id, "  周报  ");
    const body = fetchSpy.mock.calls.find(([, init]) => init?.method === "PATCH")?.[1]?.body;
    expect(body).toBe('{"title":"  周报  "}');
    const after = useChatStore.getState().chats;
    expect(after.find((known) => known.id === first.id)?.title).toBe("周报");
    expect(after.find((known) => known.id === second.id)).toBe(
      before.find((known) => known.id === second.id),
    );

    await expect(useChatStore.getState().rename(first.id, "   ")).rejects.toThrow(
      "会话名称不能为空",
    );
    expect(useChatStore.getState().error).toBe("会话名称不能为空");
    expect(useChatStore.getState().chats).toBe(after);
    fetchSpy.mockRestore();
  });

  it("create puts the new conversation first; remove drops it and leaves its stream entries", async () => {
    const { useChatStore } = page;
    useChatStore.setState({ chats: [chat("kept")] });
    const created = await useChatStore.getState().create("qwen3-1.7b-q4");
    expect(useChatStore.getState().chats.map((known) => known.id)).toEqual([created.id, "kept"]);

    const stop = vi.fn();
    useChatStore.getState().setStreaming(created.id, true);
    useChatStore.getState().setStreamAborter(created.id, stop);
    await useChatStore.getState().remove(created.id);
    const state = useChatStore.getState();
    expect(state.chats.map((known) => known.id)).toEqual(["kept"]);
    expect(state.streamingChatIds).toEqual({ [created.id]: true });
    expect(state.streamAborters[created.id]).toBe(stop);

    await expect(useChatStore.getState().remove(created.id)).rejects.toThrow();
    expect(useChatStore.getState().error).not.toBeNull();
    expect(useChatStore.getState().chats.map((known) => known.id)).toEqual(["kept"]);
  });

  it("streaming marks and aborters change by new maps; abortStream only calls", () => {
    const { useChatStore } = page;
    const store = useChatStore.getState();
    const stop = vi.fn();
    const marks0 = useChatStore.getState().streamingChatIds;
    store.setStreaming("x", true);
    const marks1 = useChatStore.getState().streamingChatIds;
    expect(marks1).toEqual({ x: true });
    expect(marks0).toEqual({});
    store.setStreamAborter("x", stop);
    const aborters = useChatStore.getState().streamAborters;

    store.abortStream("x");
    store.abortStream("unknown");
    expect(stop).toHaveBeenCalledTimes(1);
    expect(useChatStore.getState().streamAborters).toBe(aborters);
    expect(useChatStore.getState().streamingChatIds).toBe(marks1);

    store.setStreaming("x", false);
    store.setStreamAborter("x", null);
    expect(useChatStore.getState().streamingChatIds).toEqual({});
    expect(useChatStore.getState().streamAborters).toEqual({});
    expect(marks1).toEqual({ x: true });
  });
});

describe("ChatStore refresh failing", () => {
  it("keeps the list, stores the text and never rejects", async () => {
    const peer = await startPeer((_request, response) => {
      response
        .writeHead(500, { "Content-Type": "application/json" })
        .end('{"error":"读取会话失败"}');
    });
    try {
      const { useChatStore } = await load(peer.connection);
      const before = [chat("a")];
      useChatStore.setState({ chats: before });
      await useChatStore.getState().refresh();
      const { chats, loading, error } = useChatStore.getState();
      expect(chats).toBe(before);
      expect({ loading, error }).toEqual({ loading: false, error: "读取会话失败" });
    } finally {
      removeBridge();
      await peer.stop();
    }
  });
});
