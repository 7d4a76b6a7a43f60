// The chat page with the real runtime client against a small HTTP peer that
// sends what the runtime cannot be made to: an answer whose connection breaks
// after its status, inside its first line; beside it, a refusal; and a model
// list that hangs.
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import type { IncomingMessage, ServerResponse } from "node:http";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Chat } from "../../api";
import { useChatStore, useModelStore } from "../../stores";
import { chatText, runtimeText } from "../../strings";
import { model } from "../../testing/models";
import { installBridge, removeBridge, startPeer } from "../../testing/runtime";
import type { HttpPeer } from "../../testing/runtime";
import { ChatPage } from "./ChatPage";

const T0 = "2026-01-01T10:00:00Z";
const earlier = [
  { id: "u0", role: "user", content: "早先", created_at: T0 },
  { id: "a0", role: "assistant", content: "旧的回答", thinking: "", created_at: T0 },
];
const stored: Chat = {
  id: "c1",
  title: "会话",
  model: "qwen",
  created_at: T0,
  updated_at: T0,
  messages: earlier,
};

/** How the peer answers the send or the regeneration. */
type Answer = (response: ServerResponse) => void;

const cutInsideFirstLine: Answer = (response) => {
  response.writeHead(200, { "Content-Type": "application/x-ndjson" });
  response.write('{"type":"load');
  setImmediate(() => response.socket?.destroy());
};
const refused: Answer = (response) => {
  response.writeHead(400, { "Content-Type": "application/json" }).end('{"error":"模型尚未安装"}');
};

let answer: Answer;
let peer: HttpPeer;
/** Model-list requests the peer leaves unanswered before it answers again. */
let hungLists = 0;
const held: ServerResponse[] = [];

function json(response: ServerResponse, body: unknown) {
  response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(body));
}

function route(request: IncomingMessage, response: ServerResponse) {
  if (request.url === "/v1/models") {
    if (hungLists > 0) {
      hungLists--;
      held.push(response);
      return;
    }
    json(response, { models: [model({ id: "qwen", name: "Qwen", installed: true })] });
  } else if (request.method === "GET" && request.url === "/v1/chats/c1") {
    json(response, stored);
  } else if (
    request.method === "POST" &&
    /^\/v1\/chats\/c1\/(messages|regenerate)$/.test(request.url!)
  ) {
    request.resume();
    request.once("end", () => answer(response));
  } else {
    response.writeHead(404).end();
  }
}

beforeAll(async () => {
  peer = await startPeer(route);
  installBridge(async () => peer.connection);
});

afterAll(async () => {
  removeBridge();
  await peer.stop();
});

beforeEach(() => {
  localStorage.setItem("kesto.selected_model", "qwen");
  useChatStore.setState({ chats: [], streamingChatIds: {}, streamAborters: {}, error: null });
  useModelStore.setState(useModelStore.getInitialState());
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  hungLists = 0;
  for (const response of held.splice(0)) response.destroy();
});

const textArea = () => document.querySelector<HTMLTextAreaElement>(".composer textarea")!;
const shown = () =>
  [...document.querySelectorAll(".message")].map((m) => [
    m.className,
    m.querySelector(".message-content")?.textContent ?? "",
  ]);

/** The chat page at `entry`, routed as the app routes `path`. */
function renderChatPage(entry: string, path: string) {
  render(
    <MemoryRouter initialEntries={[entry]}>
      <Routes>
        <Route path={path} element={<ChatPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

async function openConversation() {
  renderChatPage("/c/c1", "/c/:chatId");
  await waitFor(() => expect(textArea().placeholder).toBe(chatText.inputPlaceholder));
  await waitFor(() => expect(shown()).toHaveLength(2));
}

async function errorLine() {
  return waitFor(() => {
    const text = document.querySelector(".inline-error")?.textContent ?? "";
    expect(text).not.toBe("");
    return text;
  });
}

async function send(text: string) {
  fireEvent.change(textArea(), { target: { value: text } });
  await act(async () => void fireEvent.keyDown(textArea(), { key: "Enter" }));
}

describe("a send", () => {
  it("keeps the question and shows the failure when the answer breaks after its status", async () => {
    answer = cutInsideFirstLine;
    await openConversation();
    await send("问题");
    await errorLine();
    // The runtime stored the question once it answered 200: it stays, and is not offered again.
    expect(textArea().value).toBe("");
    expect(shown()).toEqual([
      ["message user", "早先"],
      ["message assistant", "旧的回答"],
      ["message user", "问题"],
      ["message assistant", ""],
    ]);
  });

  it("gives the question back when the runtime refuses it", async () => {
    answer = refused;
    await openConversation();
    await send("问题");
    expect(await errorLine()).toBe("模型尚未安装");
    expect(textArea().value).toBe("问题");
    expect(shown()).toHaveLength(2);
  });
});

describe("a regeneration", () => {
  const regenerate = () =>
    act(
      async () => void fireEvent.click(document.querySelector(`[title="${chatText.regenerate}"]`)!),
    );

  it("does not bring the dropped reply back when the answer breaks after its status", async () => {
    answer = cutInsideFirstLine;
    await openConversation();
    await regenerate();
    await errorLine();
    expect(shown()).toEqual([
      ["message user", "早先"],
      ["message assistant", ""],
    ]);
  });

  it("keeps the old reply when the runtime refuses it", async () => {
    answer = refused;
    await openConversation();
    await regenerate();
    expect(await errorLine()).toBe("模型尚未安装");
    expect(shown()).toEqual([
      ["message user", "早先"],
      ["message assistant", "旧的回答"],
    ]);
  });
});

describe("the model list", () => {
  it("shows the failure of a load that hangs, and takes the list from the next try once the runtime answers", async () => {
    hungLists = 1;
    renderChatPage("/", "/");
    const hint = () => document.querySelector(".inline-hint")?.textContent ?? null;
    expect(hint()).toBe(chatText.noModelHint);
    // The load gives up after about 10 s and says why, as a failed one does.
    const started = performance.now();
    await waitFor(
      () =>
        expect(document.querySelector(".inline-error")?.textContent).toBe(
          runtimeText.connectFailed,
        ),
      { timeout: 15_000 },
    );
    expect(performance.now() - started).toBeGreaterThan(8_000);
    // The next try, 2 s on, is answered.
    await waitFor(
      () => expect(document.querySelector(".composer-model-button")?.textContent).toBe("Qwen"),
      { timeout: 6_000 },
    );
    expect(hint()).toBeNull();
    expect(document.querySelector(".inline-error")).toBeNull();
  }, 40_000);
});
