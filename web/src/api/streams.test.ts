// Download and answer streams: the real runtime with the scripted fake
// engine, and a small HTTP peer for what the runtime never sends.
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { runtimeText } from "../strings";
import {
  installBridge,
  removeBridge,
  startPeer,
  startRuntime,
  type PeerHandler,
  type RunningRuntime,
} from "../testing/runtime";
import type { AnswerEvent } from "./types";

type Client = typeof import("./index");

async function clientFor(connection: { base_url: string; token: string }): Promise<Client> {
  installBridge(async () => connection);
  vi.resetModules();
  return import("./index");
}

afterEach(() => removeBridge());

const sse = (delta: object) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

describe("against the runtime", () => {
  let runtime: RunningRuntime;
  let scratch: string;
  let script: string;
  let api: Client;
  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), "kesto-web-engine-"));
    script = join(scratch, "script");
    await writeFile(script, "");
    runtime = await startRuntime({ env: { FAKE_ENGINE_SCRIPT: script } });
    await runtime.installFile("Qwen3-1.7B-Q4_K_M.gguf");
    api = await clientFor(runtime.connection);
  });
  afterAll(async () => {
    await runtime.stop();
    await rm(scratch, { recursive: true, force: true });
  });

  it("reports progress of a pull and ends with the stream", async () => {
    const progress: number[][] = [];
    await api.apiPullModel("qwen3-1.7b-q4", new AbortController().signal, (...p) =>
      progress.push(p),
    );
    // Every file is there already: one last progress line, then done.
    expect(progress).toEqual([[100, 1, 1]]);
  });

  it("fails with the error event's text although the runtime ends the stream normally", async () => {
    const signal = new AbortController().signal;
    await expect(api.apiPullModel("no-such-model", signal, () => undefined)).rejects.toThrow(
      new Error("未知模型"),
    );
    await expect(api.apiPullVision("qwen3.5-4b-q4", signal, () => undefined)).rejects.toThrow(
      new Error("请先下载模型"),
    );
  });

  it("hands every answer event on in order", async () => {
    await writeFile(
      script,
      sse({ reasoning_content: "想一想" }) +
        "<<flush>>\n" +
        sse({ content: "你好" }) +
        "<<flush>>\n" +
        sse({ content: "，世界" }) +
        "data: [DONE]\n\n",
    );
    const chat = await api.apiCreateChat("qwen3-1.7b-q4");
    const events: AnswerEvent[] = [];
    await api.apiSendMessage(
      chat.id,
      "问候",
      "qwen3-1.7b-q4",
      [],
      new AbortController().signal,
      (e) => events.push(e),
    );
    const types = events.map((e) => e.type);
    expect(types[0]).toBe("loading");
    expect(types.at(-1)).toBe("done");
    const text = (type: string) =>
      events
        .filter((e) => e.type === type)
        .map((e) => e.content)
        .join("");
    expect(text("thinking")).toBe("想一想");
    expect(text("message")).toBe("你好，世界");
    expect(events.at(-1)).toMatchObject({
      message: { role: "assistant", content: "你好，世界", thinking: "想一想" },
    });

    // Regenerating streams the same way, over the stored conversation.
    const again: AnswerEvent[] = [];
    await api.apiRegenerate(chat.id, "qwen3-1.7b-q4", new AbortController().signal, (e) =>
      again.push(e),
    );
    expect(again.at(-1)).toMatchObject({ type: "done", message: { content: "你好，世界" } });
  });

  it("ends an answer the caller aborts with the abort failure itself", async () => {
    await writeFile(script, sse({ content: "一半" }) + "<<hang>>\n");
    const chat = await api.apiCreateChat("qwen3-1.7b-q4");
    const controller = new AbortController();
    const failure = await api
      .apiSendMessage(chat.id, "讲个长故事", "qwen3-1.7b-q4", [], controller.signal, (e) => {
        // Before "</think>" a qwen3 model's reply reads as reasoning.
        if (e.type === "thinking" || e.type === "message") controller.abort();
      })
      .catch((e: unknown) => e);
    expect(failure).toBe(controller.signal.reason);
    // The runtime keeps what it had when the page left.
    await api.apiStopChat(chat.id);
    const stored = await api.apiGetChat(chat.id);
    expect(stored.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
  });
});

describe("streams the runtime cannot be made to send", () => {
  const answer =
    (status: number, body: string, contentType = "application/x-ndjson"): PeerHandler =>
    (_request, response) => {
      response.writeHead(status, { "Content-Type": contentType }).end(body);
    };

  async function withPeer(handler: PeerHandler, run: (api: Client) => Promise<void>) {
    const peer = await startPeer(handler);
    try {
      await run(await clientFor(peer.connection));
    } finally {
      await peer.stop();
    }
  }

  const never = new AbortController().signal;

  it("uses the fallback texts for an error event without text", async () => {
    await withPeer(answer(200, '{"type":"error"}\n'), async (api) => {
      await expect(api.apiPullModel("m", never, () => undefined)).rejects.toThrow(
        new Error(runtimeText.modelDownloadFailed),
      );
      await expect(api.apiPullVision("m", never, () => undefined)).rejects.toThrow(
        new Error(runtimeText.visionDownloadFailed),
      );
    });
  });

  it("reads missing, null, empty and odd progress values as 0 and succeeds without done", async () => {
    const body =
      [
        '{"type":"progress"}',
        '{"type":"progress","percent":null,"completed":"","total":0}',
        '{"type":"progress","percent":"7","completed":"x","total":9}',
        '{"type":"progress","percent":104,"completed":10,"total":9}',
      ].join("\n") + "\n";
    await withPeer(answer(200, body), async (api) => {
      const progress: number[][] = [];
      await api.apiPullModel("m", never, (...p) => progress.push(p));
      expect(progress).toEqual([
        [0, 0, 0],
        [0, 0, 0],
        [7, 0, 9],
        [104, 10, 9],
      ]);
    });
  });

  it("fails an answer without a body stream", async () => {
    await withPeer(answer(204, ""), async (api) => {
      await expect(api.apiPullModel("m", never, () => undefined)).rejects.toThrow(
        new Error(runtimeText.downloadStreamMissing),
      );
      await expect(api.apiSendMessage("c", "t", "m", [], never, () => undefined)).rejects.toThrow(
        new Error(runtimeText.answerStreamMissing),
      );
    });
  });

  it("hands an error event of an answer on instead of failing", async () => {
    await withPeer(answer(200, '{"type":"error","error":"引擎退出"}\n'), async (api) => {
      const events: AnswerEvent[] = [];
      await api.apiRegenerate("c", "m", never, (e) => events.push(e));
      expect(events).toEqual([{ type: "error", error: "引擎退出" }]);
    });
  });

  it("hands on only the lines that are objects", async () => {
    const body = ["null", "[1,2]", '"text"', "7", "true", '{"type":"message","content":"好"}'];
    await withPeer(answer(200, body.join("\n") + "\n"), async (api) => {
      const events: AnswerEvent[] = [];
      await api.apiSendMessage("c", "t", "m", [], never, (e) => events.push(e));
      expect(events).toEqual([{ type: "message", content: "好" }]);
    });
  });

  it("reads absent lists as empty and fails on a success body that is not JSON", async () => {
    const bodies: Record<string, string> = {
      "/v1/models": "{}",
      "/v1/chats": '{"chats":null}',
      "/v1/settings": "not json",
    };
    await withPeer(
      (request, response) =>
        answer(200, bodies[request.url ?? ""] ?? "", "application/json")(request, response),
      async (api) => {
        expect(await api.apiListModels()).toEqual([]);
        expect(await api.apiListChats()).toEqual([]);
        await expect(api.apiGetSettings()).rejects.toBeInstanceOf(SyntaxError);
      },
    );
  });

  it("keeps the web view's own failure when the connection breaks inside a stream", async () => {
    await withPeer(
      (_request, response) => {
        response.writeHead(200, { "Content-Type": "application/x-ndjson" });
        response.write('{"type":"loading"}\n{"type":"mess');
        setImmediate(() => response.socket?.destroy());
      },
      async (api) => {
        const events: AnswerEvent[] = [];
        const failure = await api
          .apiSendMessage("c", "t", "m", [], never, (e) => events.push(e))
          .catch((e: Error) => e);
        expect(failure).toBeInstanceOf(Error);
        expect((failure as Error).message).not.toBe(runtimeText.connectFailed);
        expect(events).toEqual([{ type: "loading" }]);
      },
    );
  });

  it("reads a stored image as bytes with its media type", async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47]);
    await withPeer(
      (request, response) => {
        expect(request.url).toBe("/v1/chats/c%201/messages/m%2F2/attachments/3");
        response.writeHead(200, { "Content-Type": "image/png" }).end(png);
      },
      async (api) => {
        const image = await api.apiGetAttachment("c 1", "m/2", 3);
        expect(image.type).toBe("image/png");
        expect(new Uint8Array(await image.arrayBuffer())).toEqual(new Uint8Array(png));
      },
    );
  });
});
