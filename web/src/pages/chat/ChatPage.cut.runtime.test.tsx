// A send whose connection breaks, against the built runtime and its scripted
// engine through a proxy that cuts the send at a chosen byte: inside the
// answer's head, where the page has no answer at all and the runtime has
// stored the question already, and inside the request, where the runtime
// never sees the question whole.
import { act, cleanup, configure, fireEvent, render, waitFor } from "@testing-library/react";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { AppRoot } from "../../AppRoot";
import { apiGetChat } from "../../api";
import type { Chat } from "../../api";
import { useChatStore } from "../../stores";
import { chatText } from "../../strings";
import { startCuttingProxy } from "../../testing/cuttingProxy";
import type { Cut, CuttingProxy } from "../../testing/cuttingProxy";
import { installBridge, removeBridge, startRuntime } from "../../testing/runtime";
import type { RunningRuntime } from "../../testing/runtime";

configure({ asyncUtilTimeout: 20_000 });

const sse = (delta: object) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

let runtime: RunningRuntime;
let proxy: CuttingProxy;
let scratch: string;
let chatId: string;
// The request's length, its answer's head (status line and headers) and its first line.
let requestLength: number;
let headLength: number;
let firstLineEnd: number;

const textArea = () => document.querySelector<HTMLTextAreaElement>(".composer textarea")!;
const errorLine = () => document.querySelector(".inline-error")?.textContent ?? "";
const questionsOnScreen = () =>
  [...document.querySelectorAll(".message.user .message-content")].map((m) => m.textContent);
const storedQuestions = async () =>
  (await apiGetChat(chatId)).messages.filter((m) => m.role === "user").map((m) => m.content);

/** Sends `text` from the composer and waits until the send has ended: its conversation's mark is gone. */
async function send(text: string) {
  let marked = false;
  let ended: () => void = () => undefined;
  const done = new Promise<void>((resolve) => (ended = resolve));
  const unsubscribe = useChatStore.subscribe(({ streamingChatIds }) => {
    const streaming = Object.keys(streamingChatIds).length > 0;
    if (streaming) marked = true;
    else if (marked) ended();
  });
  try {
    fireEvent.change(textArea(), { target: { value: text } });
    await act(async () => void fireEvent.keyDown(textArea(), { key: "Enter" }));
    await act(() => done);
  } finally {
    unsubscribe();
  }
}

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "kesto-web-cut-"));
  const script = join(scratch, "script");
  await writeFile(
    script,
    sse({ reasoning_content: "嗯" }) + sse({ content: "好" }) + "data: [DONE]\n\n",
  );
  runtime = await startRuntime({ env: { FAKE_ENGINE_SCRIPT: script } });
  await runtime.installFile("Qwen3-1.7B-Q4_K_M.gguf");
  proxy = await startCuttingProxy(runtime.connection, /^POST \/v1\/chats\/[^/ ]+\/messages /);
  installBridge(async () => proxy.connection);
  localStorage.setItem("kesto.selected_model", "qwen3-1.7b-q4");
  window.history.replaceState(null, "", "/");
  render(<AppRoot />);
  await waitFor(() => expect(textArea().placeholder).toBe(chatText.inputPlaceholder));

  // A whole send first: the conversation, and where the answer's parts end.
  await send("第一问");
  chatId = window.location.pathname.replace("/c/", "");
  await waitFor(async () => expect((await apiGetChat(chatId)).messages).toHaveLength(2));
  requestLength = proxy.lastRequest().length;
  const answer = proxy.lastAnswer().toString("latin1");
  headLength = answer.indexOf("\r\n\r\n") + 4;
  firstLineEnd = answer.indexOf("\n", answer.indexOf('{"type":"loading"}')) + 1;
  expect(headLength).toBeGreaterThan(20);
  expect(firstLineEnd).toBeGreaterThan(headLength);
}, 60_000);

afterAll(async () => {
  cleanup();
  removeBridge();
  await proxy?.stop();
  await runtime?.stop();
  await rm(scratch, { recursive: true, force: true });
});

/** Waits for the runtime's answer to the last question to end, so that the next one starts afresh. */
async function settled() {
  await waitFor(async () => {
    const chat: Chat = await apiGetChat(chatId);
    expect(chat.messages.at(-1)?.role).toBe("assistant");
    expect(chat.messages.at(-1)?.content).toBe("好");
  });
}

describe("a send cut before its answer's status has come", () => {
  // Offsets into the answer: nothing of it, inside the status line, inside
  // the headers, all but the head's last byte; then, for comparison, the
  // head whole and a first line cut in two, which the page has an answer for.
  const offsets = () => [
    0,
    1,
    9,
    17,
    Math.floor(headLength / 2),
    headLength - 2,
    headLength - 1,
    headLength,
    firstLineEnd - 3,
  ];

  it("keeps every question the runtime stored on screen as sent, with the error line, and never gives it back", async () => {
    for (const [i, bytes] of offsets().entries()) {
      const question = `问题 ${i} 截在回答的第 ${bytes} 个字节`;
      proxy.cut = { side: "answer", bytes };
      await send(question);
      proxy.cut = null;
      const where = `cut after ${bytes} of the answer's bytes`;
      expect(errorLine(), where).not.toBe("");
      expect(textArea().value, where).toBe("");
      expect(questionsOnScreen().at(-1), where).toBe(question);
      expect(
        (await storedQuestions()).filter((q) => q === question),
        where,
      ).toHaveLength(1);
      await settled();
    }
  }, 120_000);
});

describe("a send cut before the runtime has its question whole", () => {
  const cuts = (): [string, Cut][] => [
    ["on its first byte", { side: "request", bytes: 0 }],
    ["inside its request line", { side: "request", bytes: 10 }],
    ["all but its last byte", { side: "request", bytes: requestLength - 1 }],
  ];

  it("gives the question back and leaves nothing of it on screen or in the runtime", async () => {
    for (const [where, cut] of cuts()) {
      const question = `没发出去的问题，${where}`;
      proxy.cut = cut;
      await send(question);
      proxy.cut = null;
      expect(errorLine(), where).not.toBe("");
      await waitFor(() => expect(textArea().value, where).toBe(question));
      expect(questionsOnScreen(), where).not.toContain(question);
      expect(await storedQuestions(), where).not.toContain(question);
      fireEvent.change(textArea(), { target: { value: "" } });
    }
  }, 60_000);
});
