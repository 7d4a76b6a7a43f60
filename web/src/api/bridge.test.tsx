// The bridge as the page sees it in a window: the framework's object on the
// global object, or none in a plain browser.
import { afterEach, describe, expect, it } from "vitest";
import { removeBridge } from "../testing/bridge";
import { BRIDGE_GLOBAL, createChannel, invoke, isDesktopShell } from "./bridge";

const host = window as unknown as Record<string, unknown>;

afterEach(() => removeBridge());

describe("the desktop bridge", () => {
  it("is absent in a plain browser", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("runtime_connection")).rejects.toThrow(
      "Command runtime_connection not found",
    );
  });

  it("passes commands and arguments through and answers with the host's value", async () => {
    const calls: unknown[] = [];
    host[BRIDGE_GLOBAL] = {
      invoke: async (command: string, args: unknown) => {
        calls.push([command, args]);
        return { base_url: "http://127.0.0.1:4000", token: "ks_x" };
      },
    };
    expect(isDesktopShell()).toBe(true);
    expect(await invoke("runtime_connection")).toEqual({
      base_url: "http://127.0.0.1:4000",
      token: "ks_x",
    });
    await invoke("plugin:app|version", { a: 1 });
    expect(calls).toEqual([
      ["runtime_connection", {}],
      ["plugin:app|version", { a: 1 }],
    ]);
  });

  it("turns the host's plain-text rejection into an error with that message", async () => {
    const failures = [
      { rejection: "读取文件失败", message: "读取文件失败" },
      { rejection: new Error("already an error"), message: "already an error" },
    ];
    for (const { rejection, message } of failures) {
      host[BRIDGE_GLOBAL] = { invoke: () => Promise.reject(rejection) };
      const failure = await invoke("pick_local_attachment").catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(Error);
      expect((failure as Error).message).toBe(message);
    }
  });

  it("hands the host's channel messages to the page's callback", async () => {
    // As the framework does it: a channel object that travels in the arguments.
    host[BRIDGE_GLOBAL] = {
      channel: (onmessage: (message: unknown) => void) => ({ onmessage }),
      invoke: async (_command: string, args: { onEvent: { onmessage(m: unknown): void } }) => {
        args.onEvent.onmessage({ event: "Started", data: { contentLength: 1000 } });
        args.onEvent.onmessage({ event: "Progress", data: { chunkLength: 333 } });
        return null;
      },
    };
    const events: unknown[] = [];
    const onEvent = createChannel((message) => events.push(message));
    await invoke("plugin:updater|download_and_install", { onEvent, rid: 7 });
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 333 } },
    ]);
  });
});
