// A conversation loaded from the built runtime shows its images as
// placeholders; each opens the stored image in the viewer, whose URL goes
// when it closes.
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import type { Chat, Message } from "../../../api";
import { attachmentText } from "../../../strings";
import { installBridge, removeBridge, startRuntime } from "../../../testing/runtime";
import type { RunningRuntime } from "../../../testing/runtime";

configure({ asyncUtilTimeout: 20_000 });

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const sse = (delta: object) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

let runtime: RunningRuntime;
let scratch: string;
let chat: Chat;
let api: typeof import("../../../api");

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "kesto-web-stored-"));
  const script = join(scratch, "script");
  await writeFile(script, sse({ content: "一张图" }) + "data: [DONE]\n\n");
  runtime = await startRuntime({ env: { FAKE_ENGINE_SCRIPT: script } });
  await runtime.installFile("Qwen3.5-4B-Q4_K_M.gguf");
  await runtime.installFile("Qwen3.5-4B-mmproj-BF16.gguf");
  installBridge(async () => runtime.connection);
  vi.resetModules();
  api = await import("../../../api");
  const created = await api.apiCreateChat("qwen3.5-4b-q4");
  const upload = {
    name: "猫.png",
    media_type: "image/png",
    data: Buffer.from(PNG).toString("base64"),
  };
  await api.apiSendMessage(
    created.id,
    "看图",
    "qwen3.5-4b-q4",
    [upload],
    new AbortController().signal,
    () => undefined,
  );
  chat = await api.apiGetChat(created.id);
});

afterAll(async () => {
  removeBridge();
  await runtime?.stop();
  await rm(scratch, { recursive: true, force: true });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function showConversation(message: Message) {
  // The hook must share the client module that the bridge was installed for.
  const { useAttachments, MessageAttachments, ImageViewer } = await import("./index");
  const errors: (string | null)[] = [];
  function Harness() {
    const a = useAttachments({
      selectedModel: null,
      busy: false,
      chatId: chat.id,
      setChatError: (e) => void errors.push(e),
    });
    return (
      <>
        <MessageAttachments
          message={message}
          onOpenImage={a.openImageViewer}
          onOpenStored={a.openStoredImage}
        />
        <ImageViewer viewer={a.imageViewer} onClose={a.closeImageViewer} />
      </>
    );
  }
  render(<Harness />);
  return errors;
}

it("opens a stored image in the viewer and releases its URL when the viewer closes", async () => {
  const made: Blob[] = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => `blob:${made.push(blob as Blob)}`);
  const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
  const user = chat.messages.find((m) => m.role === "user")!;
  await showConversation(user);

  const placeholder = screen.getByTitle(attachmentText.viewStored);
  expect(placeholder.className).toBe("attachment-image-button attachment-image-placeholder");
  expect(screen.getByText("猫.png").tagName).toBe("STRONG");
  await act(async () => fireEvent.click(placeholder));

  const viewer = await screen.findByRole("dialog", { name: attachmentText.previewLabel("猫.png") });
  expect(viewer.querySelector("img")!.getAttribute("src")).toBe("blob:1");
  expect(made[0].type).toBe("image/png");
  expect(new Uint8Array(await made[0].arrayBuffer())).toEqual(PNG);

  // A press inside the panel keeps it; Escape closes it and releases the URL.
  // The viewer may be on screen before its key listener: let its effects run.
  await act(async () => {});
  fireEvent.mouseDown(viewer);
  expect(screen.queryByRole("dialog")).not.toBeNull();
  fireEvent.keyDown(document, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(revoke.mock.calls).toEqual([["blob:1"]]);

  // Again, closed by a press on the backdrop.
  await act(async () => fireEvent.click(placeholder));
  await screen.findByRole("dialog");
  fireEvent.mouseDown(document.querySelector(".image-preview-backdrop")!);
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(revoke.mock.calls).toEqual([["blob:1"], ["blob:2"]]);
});

it("shows the runtime's text when the stored image cannot be fetched, and leaves the viewer closed", async () => {
  const user = chat.messages.find((m) => m.role === "user")!;
  const errors = await showConversation({ ...user, id: "no-such-message" });
  await act(async () => fireEvent.click(screen.getByTitle(attachmentText.viewStored)));
  await waitFor(() => expect(errors).toEqual(["图片附件不存在"]));
  expect(screen.queryByRole("dialog")).toBeNull();
});
