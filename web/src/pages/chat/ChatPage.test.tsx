// The chat page's own rules, with the runtime's routes answered by the test:
// the composer's keys, the hint and the model choice, the waiting row and the
// notices, and what a refused, failed or stopped request leaves behind.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from "react-router";
import type { NavigateFunction } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnswerEvent, Chat, Message, OnStreamEvent } from "../../api";
import {
  apiCreateChat,
  apiGetChat,
  apiListModels,
  apiRegenerate,
  apiSendMessage,
  apiStopChat,
  RequestNotTakenError,
} from "../../api";
import { useChatStore, useModelStore } from "../../stores";
import { chatText } from "../../strings";
import { model } from "../../testing/models";
import { readFileBase64 } from "./attachments/readFileBase64";
import { ChatPage } from "./ChatPage";

vi.mock("../../api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../api")>()),
  apiCreateChat: vi.fn(),
  apiGetChat: vi.fn(),
  apiListModels: vi.fn(),
  apiRegenerate: vi.fn(),
  apiSendMessage: vi.fn(),
  apiStopChat: vi.fn(),
}));

// Reading a file to base64 takes as long as the test says: a stop can come while it runs.
vi.mock("./attachments/readFileBase64", () => ({ readFileBase64: vi.fn() }));
const readBase64 = vi.mocked(readFileBase64);

const getChat = vi.mocked(apiGetChat);
const createChat = vi.mocked(apiCreateChat);
const listModels = vi.mocked(apiListModels);
const sendMessage = vi.mocked(apiSendMessage);
const regenerate = vi.mocked(apiRegenerate);
const stopChat = vi.mocked(apiStopChat);

const T0 = "2026-01-01T10:00:00Z";
const installed = model({ id: "qwen", name: "Qwen 安装版", installed: true });

const message = (id: string, role: string, content: string, thinking = ""): Message => ({
  id,
  role,
  content,
  thinking,
  created_at: T0,
});
const chat = (id: string, messages: Message[] = []): Chat => ({
  id,
  title: id,
  model: "qwen",
  created_at: T0,
  updated_at: T0,
  messages,
});

/** The runtime's copies of the conversations, which getChat answers with. */
let runtimeChats: Record<string, Chat> = {};

/** A request whose answer events the test sends by hand. */
interface Stream {
  emit(event: AnswerEvent): void;
  end(): void;
  fail(failure: Error): void;
  signal: AbortSignal;
}
let streams: Stream[] = [];

function streamed(_chatId: string, ...rest: unknown[]): Promise<void> {
  const signal = rest.at(-2) as AbortSignal;
  const onEvent = rest.at(-1) as OnStreamEvent;
  return new Promise((resolve, reject) => {
    streams.push({
      emit: (event) => act(() => onEvent(event)),
      end: resolve,
      fail: reject,
      signal,
    });
    signal.addEventListener("abort", () => reject(signal.reason));
  });
}

beforeEach(() => {
  localStorage.clear();
  runtimeChats = {};
  streams = [];
  useChatStore.setState({ chats: [], streamingChatIds: {}, streamAborters: {}, error: null });
  useModelStore.setState(useModelStore.getInitialState());
  listModels.mockResolvedValue([installed]);
  getChat.mockImplementation(async (id) => {
    const known = runtimeChats[id];
    if (known === undefined) throw new Error("会话不存在");
    return known;
  });
  sendMessage.mockImplementation(streamed as typeof apiSendMessage);
  regenerate.mockImplementation(streamed as typeof apiRegenerate);
  stopChat.mockResolvedValue();
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

let location = "";
let go: NavigateFunction;
function Where() {
  location = useLocation().pathname;
  go = useNavigate();
  return null;
}

async function openPage(path: string) {
  const view = render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/" element={<ChatPage />} />
        <Route path="/c/:chatId" element={<ChatPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
  await waitFor(() => expect(useModelStore.getState().initialized).toBe(true));
  return view;
}

const textArea = () => document.querySelector(".composer textarea") as HTMLTextAreaElement;
const typeText = (text: string) => fireEvent.change(textArea(), { target: { value: text } });
const errorLine = () => document.querySelector(".inline-error")?.textContent ?? null;
const waitingRow = () => document.querySelector(".messages .thinking")?.textContent ?? null;
const sendButton = () => document.querySelector(".send-button")!;
const storeCopy = (id: string) => useChatStore.getState().chats.find((c) => c.id === id);

async function openChat(id: string, messages: Message[] = []) {
  runtimeChats[id] = chat(id, messages);
  await openPage(`/c/${id}`);
  await waitFor(() => expect(storeCopy(id)).toBeDefined());
}

describe("the composer's keys", () => {
  it.each([
    ["Enter", { key: "Enter" }, 1],
    ["Shift+Enter", { key: "Enter", shiftKey: true }, 0],
    ["Enter while an input method composes", { key: "Enter", isComposing: true }, 0],
    ["Enter reported as key code 229", { key: "Enter", keyCode: 229 }, 0],
  ])("%s", async (_name, key, sends) => {
    await openChat("c1");
    typeText("你好");
    const event = fireEvent.keyDown(textArea(), key);
    // The default action (the line break, the candidate) is prevented only when sending.
    expect(event).toBe(sends === 0);
    await act(async () => undefined);
    expect(sendMessage).toHaveBeenCalledTimes(sends);
  });

  it("does nothing on Enter with a blank text and no attachments", async () => {
    await openChat("c1");
    typeText("  \n ");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    expect(sendMessage).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: chatText.send })).toHaveProperty("disabled", true);
  });
});

describe("the model choice", () => {
  it("without an installed model: the hint, a disabled send and the way to the models", async () => {
    listModels.mockResolvedValue([model({ id: "other", installed: false })]);
    await openPage("/");
    expect(document.querySelector(".inline-hint")?.textContent).toBe(chatText.noModelHint);
    typeText("你好");
    expect(screen.getByRole("button", { name: chatText.send })).toHaveProperty("disabled", true);
    expect(textArea().placeholder).toBe(chatText.inputPlaceholderNoModel);
    fireEvent.click(screen.getByRole("button", { name: chatText.chooseOfflineModel }));
    expect(location).toBe("/models");
  });

  it("puts the first installed model in place of a stored one that is not installed", async () => {
    localStorage.setItem("kesto.selected_model", "gone");
    listModels.mockResolvedValue([
      model({ id: "other", installed: false }),
      installed,
      model({ id: "second", installed: true }),
    ]);
    await openPage("/");
    await waitFor(() => expect(localStorage.getItem("kesto.selected_model")).toBe("qwen"));
    expect(document.querySelector(".composer-model-button")?.textContent).toBe(installed.name);
    expect(document.querySelector(".inline-hint")).toBeNull();
    expect(textArea().placeholder).toBe(chatText.inputPlaceholder);
  });

  it("asks for the model list once, for the page and its picker together", async () => {
    await openPage("/");
    await act(async () => undefined);
    expect(listModels).toHaveBeenCalledTimes(1);
  });

  it("keeps the stored choice when the list cannot be loaded, shows why in the picker and loads again on opening it", async () => {
    localStorage.setItem("kesto.selected_model", "second");
    const second = model({ id: "second", name: "Second", installed: true });
    listModels
      .mockRejectedValueOnce(new Error("本地服务启动失败，请退出Kesto后重新打开"))
      .mockRejectedValueOnce(new Error("本地运行时返回 500"))
      .mockResolvedValue([installed, second]);
    await openPage("/");
    expect(localStorage.getItem("kesto.selected_model")).toBe("second");
    expect(errorLine()).toBe("本地服务启动失败，请退出Kesto后重新打开");

    const pickerButton = document.querySelector(".composer-model-button")!;
    fireEvent.click(pickerButton);
    await waitFor(() =>
      expect(document.querySelector(".model-picker-menu .inline-error")?.textContent).toBe(
        "本地运行时返回 500",
      ),
    );
    expect(listModels).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem("kesto.selected_model")).toBe("second");

    fireEvent.click(pickerButton);
    fireEvent.click(pickerButton);
    await waitFor(() => expect(pickerButton.textContent).toBe("Second"));
    expect(localStorage.getItem("kesto.selected_model")).toBe("second");
    expect(document.querySelector(".model-picker-menu .inline-error")).toBeNull();
    expect(screen.getByRole("option", { selected: true }).textContent).toContain("Second");
    expect(errorLine()).toBeNull();
  });

  it("loads the list again by itself once the runtime is back", async () => {
    localStorage.setItem("kesto.selected_model", "second");
    const second = model({ id: "second", name: "Second", installed: true });
    listModels
      .mockRejectedValueOnce(new Error("本地服务启动失败，请退出Kesto后重新打开"))
      .mockResolvedValue([installed, second]);
    await openPage("/");
    const pickerButton = document.querySelector(".composer-model-button")!;
    await waitFor(() => expect(pickerButton.textContent).toBe("Second"), { timeout: 5000 });
    expect(localStorage.getItem("kesto.selected_model")).toBe("second");
    expect(errorLine()).toBeNull();
  });

  it("removes the stored choice when nothing is installed", async () => {
    localStorage.setItem("kesto.selected_model", "gone");
    listModels.mockResolvedValue([model({ id: "gone", installed: false })]);
    await openPage("/");
    await waitFor(() => expect(localStorage.getItem("kesto.selected_model")).toBeNull());
  });
});

describe("a send", () => {
  it("shows the status texts, the reply as it streams and the context notice", async () => {
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    expect(waitingRow()).toBe(` ${chatText.statusLoadingModel}`);
    streams[0].emit({ type: "preparing" });
    expect(waitingRow()).toBe(" 正在整理 1 个本地附件");
    streams[0].emit({ type: "generating" });
    expect(waitingRow()).toBe(` ${chatText.statusAnalysingAttachments}`);
    streams[0].emit({
      type: "context_truncated",
      shortened_latest: false,
      dropped_messages: 3,
      context_length: 8192,
    });
    expect(document.querySelector(".context-notice span")?.textContent).toBe(
      "已省略较早的 3 条消息，以适配当前 8K 上下文。可到设置调整上下文大小。",
    );
    streams[0].emit({ type: "thinking", content: "想" });
    streams[0].emit({ type: "message", content: "答" });
    streams[0].emit({ type: "message", content: "案" });
    await waitFor(() =>
      expect(document.querySelector(".message.assistant .message-content")?.textContent).toBe(
        "答案",
      ),
    );
    expect(waitingRow()).toBeNull();
    expect(document.querySelector(".reasoning-block.thinking-active")).not.toBeNull();

    runtimeChats.c1 = chat("c1", [
      message("u1", "user", "问题"),
      message("a1", "assistant", "答案", "想"),
    ]);
    await act(async () => streams[0].end());
    await waitFor(() => expect(storeCopy("c1")?.messages.map((m) => m.id)).toEqual(["u1", "a1"]));
    expect(document.querySelector(".reasoning-block")?.className).toBe("reasoning-block");
    expect(sendButton().getAttribute("aria-label")).toBe(chatText.send);
    fireEvent.click(document.querySelector(".context-notice button")!);
    expect(location).toBe("/settings");
  });

  it("keeps 正在本机加载模型 on generating when no attachments were prepared", async () => {
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    streams[0].emit({ type: "loading" });
    streams[0].emit({ type: "generating" });
    expect(waitingRow()).toBe(` ${chatText.statusLoadingModel}`);
    await act(async () => streams[0].end());
  });

  it("shows the runtime's title for a new conversation once the question is stored", async () => {
    runtimeChats.c9 = { ...chat("c9"), title: "新会话" };
    runtimeChats.c2 = chat("c2");
    createChat.mockResolvedValueOnce(runtimeChats.c9);
    await openPage("/");
    typeText("  旅行   计划 ");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    // The user leaves before the runtime has stored the question.
    act(() => void go("/c/c2"));
    await waitFor(() => expect(storeCopy("c2")).toBeDefined());
    expect(storeCopy("c9")?.title).toBe("新会话");

    runtimeChats.c9 = { ...chat("c9", [message("u1", "user", "旅行   计划")]), title: "旅行 计划" };
    streams[0].emit({ type: "loading" });
    await waitFor(() => expect(storeCopy("c9")?.title).toBe("旅行 计划"));
    streams[0].emit({ type: "message", content: "好" });
    expect(storeCopy("c9")?.title).toBe("旅行 计划");
    await act(async () => streams[0].end());
  });

  it("shows no error for a conversation that is not on screen", async () => {
    runtimeChats.c2 = chat("c2");
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    act(() => void go("/c/c2"));
    await waitFor(() => expect(storeCopy("c2")).toBeDefined());
    streams[0].emit({ type: "error", error: "模型崩溃" });
    expect(errorLine()).toBeNull();
    // On screen, the same event shows its text, or 生成失败 without one.
    act(() => void go("/c/c1"));
    streams[0].emit({ type: "error", error: "模型崩溃" });
    expect(errorLine()).toBe("模型崩溃");
    streams[0].emit({ type: "error" });
    expect(errorLine()).toBe(chatText.generationFailed);
  });

  it("takes the optimistic pair off and gives the question back when refused before any event", async () => {
    await openChat("c1", [message("u0", "user", "早先"), message("a0", "assistant", "回答")]);
    sendMessage.mockRejectedValueOnce(new RequestNotTakenError("模型尚未安装"));
    typeText("第二问");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(errorLine()).toBe("模型尚未安装"));
    // The text comes back once the send has returned, a moment after its error.
    await waitFor(() => expect(textArea().value).toBe("第二问"));
    expect(storeCopy("c1")?.messages.map((m) => m.id)).toEqual(["u0", "a0"]);
    expect(document.querySelectorAll(".message")).toHaveLength(2);
    expect(useChatStore.getState().streamingChatIds).toEqual({});
  });

  it("keeps what streamed when the request fails after events", async () => {
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    streams[0].emit({ type: "message", content: "一半" });
    await act(async () => streams[0].fail(new Error("连接断了")));
    await waitFor(() => expect(errorLine()).toBe("连接断了"));
    expect(textArea().value).toBe("");
    expect(document.querySelector(".message.assistant .message-content")?.textContent).toBe("一半");
  });

  it("gives the text back when the conversation cannot be created", async () => {
    createChat.mockRejectedValueOnce(new Error("无法连接本地服务，请退出Kesto后重新打开"));
    await openPage("/");
    typeText("第一问");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(errorLine()).toBe("无法连接本地服务，请退出Kesto后重新打开"));
    await waitFor(() => expect(textArea().value).toBe("第一问"));
    expect(location).toBe("/");
  });

  it.each([
    ["the first send, from /", "/"],
    ["a send in a conversation", "/c/c1"],
  ])("stopped while %s reads its attachments, makes no request", async (_name, path) => {
    runtimeChats.c1 = chat("c1");
    createChat.mockResolvedValueOnce(chat("c1"));
    let finishRead = (_data: string) => undefined as void;
    readBase64.mockReturnValue(new Promise((done) => (finishRead = done)));
    await openPage(path);
    const file = new File(["正文"], "说明.txt", { type: "text/plain" });
    // A conversation's composer comes once the conversation has loaded.
    const fileInput = await waitFor(() => {
      const input = document.querySelector("input[type=file]");
      expect(input).not.toBeNull();
      return input!;
    });
    await act(async () => {
      fireEvent.change(fileInput, { target: { files: [file] } });
    });
    const pendingNames = () =>
      [...document.querySelectorAll(".composer-attachment-preview strong")].map(
        (name) => name.textContent,
      );
    await waitFor(() => expect(pendingNames()).toEqual(["说明.txt"]));
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(location).toBe("/c/c1"));
    await waitFor(() => expect(waitingRow()).toBe(` ${chatText.statusPreparingAttachments}`));

    fireEvent.click(screen.getByRole("button", { name: chatText.stop }));
    await act(async () => finishRead("5q2j5paH"));
    // Giving the question back is the send's last step: once it shows, the
    // send has run to its end.
    await waitFor(() => expect(textArea().value).toBe("问题"));
    expect(sendMessage).not.toHaveBeenCalled();
    expect(stopChat).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: chatText.send })).toHaveProperty("disabled", false);
    expect(useChatStore.getState().streamingChatIds).toEqual({});
    expect(document.querySelectorAll(".message")).toHaveLength(0);
    expect(errorLine()).toBeNull();
    // Nothing was sent: the question and its file are the composer's again.
    expect(pendingNames()).toEqual(["说明.txt"]);
  });

  it("stops at once on screen, while the stop request is still out", async () => {
    stopChat.mockReturnValue(new Promise(() => undefined));
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    streams[0].emit({ type: "message", content: "部分" });
    const fetchesBefore = getChat.mock.calls.length;
    fireEvent.click(screen.getByRole("button", { name: chatText.stop }));
    expect(sendButton().getAttribute("aria-label")).toBe(chatText.send);
    expect(stopChat).toHaveBeenCalledWith("c1");
    expect(useChatStore.getState().streamingChatIds).toEqual({});
    await waitFor(() => expect(streams[0].signal.aborted).toBe(true));
    expect(document.querySelector(".message.assistant .message-content")?.textContent).toBe("部分");
    expect(errorLine()).toBeNull();
    // No final fetch: the page keeps the partial reply it has.
    expect(getChat.mock.calls.length).toBe(fetchesBefore);
  });
});

describe("regenerating", () => {
  const earlier = [
    message("u0", "user", "一"),
    message("a0", "assistant", "甲"),
    message("u1", "user", "二"),
    { ...message("a1", "assistant", "乙"), created_at: "2026-01-01T10:00:05Z" },
  ];

  it("offers 重新生成 only on the last shown message when it is an assistant message with text", async () => {
    await openChat("c1", earlier);
    const regenerateButtons = () => document.querySelectorAll(`[title="${chatText.regenerate}"]`);
    expect(regenerateButtons()).toHaveLength(1);
    expect(regenerateButtons()[0].closest("article")).toBe(
      [...document.querySelectorAll("article")].at(-1),
    );
    cleanup();
    await openChat("c2", [...earlier, message("u2", "user", "三")]);
    expect(document.querySelectorAll(`[title="${chatText.regenerate}"]`)).toHaveLength(0);
    cleanup();
    await openChat("c3", [...earlier.slice(0, 3), message("a9", "assistant", "", "只有思考")]);
    expect(document.querySelectorAll(`[title="${chatText.regenerate}"]`)).toHaveLength(0);
  });

  it("never shows a stopped reply's text in the place of the new one", async () => {
    await openChat("c1");
    typeText("问题");
    fireEvent.keyDown(textArea(), { key: "Enter" });
    await waitFor(() => expect(streams).toHaveLength(1));
    streams[0].emit({ type: "message", content: "停下的回答" });
    fireEvent.click(screen.getByRole("button", { name: chatText.stop }));
    // The runtime saved the question and the stopped reply under ids of its
    // own, which the page never saw.
    const storedAt = new Date(Date.now() + 1).toISOString();
    const question = { ...message("u1", "user", "问题"), created_at: storedAt };
    runtimeChats.c1 = chat("c1", [
      question,
      { ...message("a1", "assistant", "停下的回答"), created_at: storedAt },
    ]);
    const fetchesBefore = getChat.mock.calls.length;
    fireEvent.click(await screen.findByTitle(chatText.regenerate));
    await waitFor(() => expect(streams).toHaveLength(2));
    // The follower reads the runtime's copy while it still holds the old reply.
    await waitFor(() => expect(getChat.mock.calls.length).toBeGreaterThan(fetchesBefore));
    await act(async () => undefined);
    expect(storeCopy("c1")?.messages.at(-1)?.content).toBe("");
    expect(document.querySelectorAll(".message.assistant .message-content")).toHaveLength(0);
    expect(waitingRow()).toBe(` ${chatText.statusLoadingModel}`);

    // Once the runtime holds the new reply, the follower takes it.
    const later = new Date(Date.now() + 1000).toISOString();
    runtimeChats.c1 = chat("c1", [
      question,
      { ...message("a2", "assistant", "新的"), created_at: later },
    ]);
    await waitFor(() => expect(storeCopy("c1")?.messages.at(-1)?.content).toBe("新的"), {
      timeout: 2000,
    });
    fireEvent.click(screen.getByRole("button", { name: chatText.stop }));
  });

  it("keeps the reply's place and created_at and shows the model loading throughout", async () => {
    await openChat("c1", earlier);
    fireEvent.click(document.querySelector(`[title="${chatText.regenerate}"]`)!);
    await waitFor(() => expect(streams).toHaveLength(1));
    const placeholder = storeCopy("c1")!.messages.at(-1)!;
    expect(placeholder.id).toMatch(/^stream-\d+$/);
    expect(placeholder.created_at).toBe("2026-01-01T10:00:05Z");
    expect(
      storeCopy("c1")!
        .messages.slice(0, 3)
        .map((m) => m.id),
    ).toEqual(["u0", "a0", "u1"]);
    expect(waitingRow()).toBe(` ${chatText.statusLoadingModel}`);
    streams[0].emit({ type: "preparing", attachment_count: 2 });
    expect(waitingRow()).toBe(` ${chatText.statusLoadingModel}`);
    expect(document.querySelector(".context-notice")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: chatText.stop }));
  });
});
