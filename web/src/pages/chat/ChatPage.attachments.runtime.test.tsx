// The chat page's attachments as a user meets them, against the built runtime
// and its scripted engine: files from the browser's input and from the
// desktop picker, the send with its thumbnails, a reload with the stored
// images, refusals, and every object URL released by the end.
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../AppRoot";
import { apiGetChat } from "../../api";
import { useChatStore, useModelStore } from "../../stores";
import { attachmentText } from "../../strings";
import { installBridge, removeBridge, startRuntime } from "../../testing/runtime";
import type { CommandScript, RunningRuntime } from "../../testing/runtime";

configure({ asyncUtilTimeout: 20_000 });

const VISION_MODEL = "qwen3.5-4b-q4";
const TEXT_MODEL_NAME = "Qwen3 1.7B";
const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7, 7]);
const sse = (delta: object) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

let runtime: RunningRuntime;
let scratch: string;
let requestFile: string;
let commands: CommandScript = {};

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "kesto-web-attach-"));
  const script = join(scratch, "script");
  requestFile = join(scratch, "request");
  await writeFile(script, sse({ content: "看到了" }) + "data: [DONE]\n\n");
  runtime = await startRuntime({
    env: { FAKE_ENGINE_SCRIPT: script, FAKE_ENGINE_REQUEST: requestFile },
  });
  for (const file of [
    "Qwen3-1.7B-Q4_K_M.gguf",
    "Qwen3.5-4B-Q4_K_M.gguf",
    "Qwen3.5-4B-mmproj-BF16.gguf",
  ]) {
    await runtime.installFile(file);
  }
  // Commands are looked up when invoked, so each test may script its own.
  installBridge(async () => runtime.connection, {
    pick_local_attachment: () => commands.pick_local_attachment(),
  });
});

afterAll(async () => {
  removeBridge();
  await runtime.stop();
  await rm(scratch, { recursive: true, force: true });
});

let created: Blob[];
let revoked: string[];
beforeEach(() => {
  created = [];
  revoked = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation(
    (blob) => `blob:${created.push(blob as Blob)}`,
  );
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  localStorage.setItem("kesto.selected_model", VISION_MODEL);
  resetStores();
  commands = {};
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function resetStores() {
  useChatStore.setState({ chats: [], streamingChatIds: {}, streamAborters: {}, error: null });
  useModelStore.setState(useModelStore.getInitialState());
}

/** The page as a fresh page load shows it at this address. */
async function openPage(path = "/") {
  window.history.replaceState(null, "", path);
  const view = render(<AppRoot />);
  await screen.findByRole("button", { name: attachmentText.addLabel });
  return view;
}

const fileInput = () => document.querySelector<HTMLInputElement>("input[type=file]")!;
const choose = (...files: File[]) =>
  act(async () => void fireEvent.change(fileInput(), { target: { files } }));
const pendingNames = () =>
  [...document.querySelectorAll(".composer-attachment-preview strong")].map((s) => s.textContent);
const errorLine = () => document.querySelector(".inline-error")?.textContent ?? null;
const send = () => fireEvent.click(screen.getByRole("button", { name: "发送" }));
const chatIdOnScreen = () => window.location.pathname.replace("/c/", "");

/** A file whose content is `bytes` long while it says `size`: a file that grew after it was added. */
function grown(name: string, bytes: number, size: number): File {
  const file = new File([new Uint8Array(bytes)], name, { type: "text/plain" });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

describe("sending", () => {
  it("keeps a sent image's thumbnail, brings the document's text to the engine, and shows stored images after a reload", async () => {
    const view = await openPage();
    const notes = "# 周报\n本周完成了附件功能。";
    await choose(new File([PNG], "猫.png"), new File([notes], "周报.md"));
    expect(pendingNames()).toEqual(["猫.png", "周报.md"]);
    expect(document.querySelector(".attachment-text-preview pre")?.textContent).toBe(notes);

    send();
    await screen.findByText("看到了");
    const sentImage = document.querySelector(".message.user .message-attachment img");
    expect(sentImage?.getAttribute("src")).toBe("blob:1");
    expect(pendingNames()).toEqual([]);
    // An image without a media type of its own still went as an image.
    const chatId = chatIdOnScreen();
    const stored = await apiGetChat(chatId);
    expect(stored.messages[0].attachments?.map((a) => [a.name, a.media_type, a.kind])).toEqual([
      ["猫.png", "image/png", "image"],
      ["周报.md", "application/octet-stream", "document"],
    ]);
    const request = await readFile(requestFile, "utf8");
    const body = JSON.stringify(JSON.parse(request.slice(request.indexOf("\r\n\r\n") + 4)));
    expect(body).toContain("本周完成了附件功能。");

    // A reload: the page knows nothing of its thumbnails any more.
    view.unmount();
    expect(revoked).toEqual(["blob:1"]);
    resetStores();
    await openPage(`/c/${chatId}`);
    const placeholder = await screen.findByTitle(attachmentText.viewStored);
    expect(document.querySelector(".message.user .message-attachment img")).toBeNull();
    fireEvent.click(placeholder);
    const viewer = await screen.findByRole("dialog", {
      name: attachmentText.previewLabel("猫.png"),
    });
    expect(viewer.querySelector("img")?.getAttribute("src")).toBe("blob:2");
    expect(new Uint8Array(await created[1].arrayBuffer())).toEqual(PNG);
    fireEvent.click(screen.getByRole("button", { name: attachmentText.closePreview }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(revoked).toEqual(["blob:1", "blob:2"]);
  });

  it("shows the runtime's refusal of an over-size total and gives the composer its files back", async () => {
    await openPage();
    const MIB = 1024 * 1024;
    // Each said 1 byte when it was added; together they now hold 41 MiB.
    await choose(grown("a.txt", 20 * MIB, 1), grown("b.txt", 20 * MIB, 1), grown("c.txt", MIB, 1));
    send();
    // Reading and sending 41 MiB takes seconds on a busy machine.
    await waitFor(() => expect(errorLine()).toBe("附件总大小不能超过 40 MB"), { timeout: 20_000 });
    expect(pendingNames()).toEqual(["a.txt", "b.txt", "c.txt"]);
    expect((await apiGetChat(chatIdOnScreen())).messages).toEqual([]);
  });
});

describe("the composer", () => {
  it("adds the same file chosen twice in a row twice", async () => {
    await openPage();
    const file = new File(["a"], "a.txt");
    await choose(file);
    await choose(file);
    expect(pendingNames()).toEqual(["a.txt", "a.txt"]);
  });

  it("drops the images, keeps the documents and releases their URLs when a model without image support is chosen", async () => {
    const view = await openPage();
    await choose(new File([PNG], "a.png", { type: "image/png" }), new File(["x"], "b.py"));
    fireEvent.click(document.querySelector(".composer-model-button")!);
    fireEvent.click(await screen.findByRole("option", { name: new RegExp(TEXT_MODEL_NAME) }));
    expect(pendingNames()).toEqual(["b.py"]);
    expect(revoked).toEqual(["blob:1"]);
    await choose(new File([PNG], "c.png", { type: "image/png" }));
    expect(errorLine()).toBe(attachmentText.modelLacksImages);
    expect(pendingNames()).toEqual(["b.py"]);
    view.unmount();
    expect(revoked).toHaveLength(created.length);
  });
});

describe("the desktop picker", () => {
  it("adds a picked file, shows nothing for a cancel, and shows the picker's failure text", async () => {
    const answers: (() => Promise<unknown>)[] = [
      async () => ({ name: "说明.md", media_type: "text/plain", size: 3, data: btoa("abc") }),
      async () => null,
      () => Promise.reject("读取本地文件失败：权限不够"),
    ];
    let release!: () => void;
    commands.pick_local_attachment = async () => {
      await new Promise<void>((done) => (release = done));
      return answers.shift()!();
    };
    await openPage();
    const button = () => screen.getByRole("button", { name: attachmentText.addLabel });
    const pick = async () => {
      fireEvent.click(button());
      // While the dialog is open: the reading state, and the button disabled.
      expect(await screen.findByRole("status")).toHaveProperty(
        "textContent",
        attachmentText.reading + attachmentText.readingNote,
      );
      expect(button()).toHaveProperty("disabled", true);
      expect(button().textContent).toBe(attachmentText.readingShort);
      await act(async () => release());
      await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    };

    await pick();
    expect(pendingNames()).toEqual(["说明.md"]);
    expect(errorLine()).toBeNull();
    await pick();
    expect(pendingNames()).toEqual(["说明.md"]);
    expect(errorLine()).toBeNull();
    await pick();
    expect(errorLine()).toBe("读取本地文件失败：权限不够");
    expect(button().textContent).toBe(attachmentText.add);
  });
});
