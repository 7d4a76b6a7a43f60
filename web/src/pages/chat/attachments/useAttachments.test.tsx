// The composer's attachments as the chat page holds them: what the file
// input adds or refuses, the desktop picker's road, and the thumbnails' URLs, each of
// which is released once nothing shows it.
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ChangeEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Chat, Model } from "../../../api";
import { useChatStore } from "../../../stores";
import { attachmentText } from "../../../strings";
import { removeBridge } from "../../../testing/bridge";
import { installBridge } from "../../../testing/bridge";
import { model } from "../../../testing/models";
import { useAttachments } from "./useAttachments";
import type { AttachmentContext } from "./useAttachments";
import type { PendingAttachment } from "./pendingAttachment";

const vision = model({ id: "v", name: "Qwen3.5 4B", supports_image: true, vision_installed: true });

let created: string[];
let revoked: string[];
beforeEach(() => {
  created = [];
  revoked = [];
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    created.push(`blob:${created.length + 1}`);
    return created.at(-1)!;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  useChatStore.setState({ chats: [] });
});
afterEach(() => {
  vi.restoreAllMocks();
  removeBridge();
});

function mount(fields: Partial<AttachmentContext> = {}) {
  const errors: (string | null)[] = [];
  const context: AttachmentContext = {
    selectedModel: vision,
    busy: false,
    chatId: null,
    setChatError: (text) => void errors.push(text),
    ...fields,
  };
  const hook = renderHook((props: AttachmentContext) => useAttachments(props), {
    initialProps: context,
  });
  const names = () => hook.result.current.pendingAttachments.map((a) => a.file.name);
  /** Files chosen in the browser's file input, handed on as the composer's input does. */
  const choose = (files: File[]) =>
    hook.result.current.onFileInputChange({
      target: { files },
    } as unknown as ChangeEvent<HTMLInputElement>);
  return { hook, errors, names, choose, current: () => hook.result.current };
}

function sized(name: string, size: number, type = ""): File {
  const file = new File([], name, { type });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

describe("files from the browser's input", () => {
  it.each([
    {
      case: "six at once",
      files: ["1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt"],
      added: 6,
      refusal: null,
    },
    {
      case: "seven at once",
      files: ["1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt", "7.txt"],
      added: 0,
      refusal: attachmentText.tooMany(6),
    },
    {
      case: "a bmp beside a good file",
      files: ["ok.txt", "p.bmp"],
      added: 0,
      refusal: attachmentText.imageFormat,
    },
    {
      case: "a.tar.gz beside a good file",
      files: ["ok.txt", "a.tar.gz"],
      added: 0,
      refusal: attachmentText.unsupportedFormat,
    },
    { case: "Makefile and .gitignore", files: ["Makefile", ".gitignore"], added: 2, refusal: null },
  ])("$case", async ({ files, added, refusal }) => {
    const { choose, errors, names } = mount();
    const type = (name: string) => (name.endsWith(".bmp") ? "image/bmp" : "");
    act(() => choose(files.map((name) => new File(["x"], name, { type: type(name) }))));
    // A refusal adds nothing of its list.
    await waitFor(() => expect(names()).toEqual(added ? files : []));
    expect(errors.at(-1)).toBe(refusal);
  });

  it("counts a seventh file added later against the six already there", async () => {
    const { choose, errors, names } = mount();
    const six = Array.from({ length: 6 }, (_, i) => new File(["x"], `${i}.txt`));
    act(() => choose(six));
    await waitFor(() => expect(names()).toHaveLength(6));
    act(() => choose([new File(["x"], "7.txt")]));
    expect(names()).toHaveLength(6);
    expect(errors.at(-1)).toBe(attachmentText.tooMany(6));
  });

  it("counts files still being read against the limit", async () => {
    const { choose, errors, names } = mount();
    const four = Array.from({ length: 4 }, (_, i) => new File(["x"], `${i}.txt`));
    const three = Array.from({ length: 3 }, (_, i) => new File(["x"], `${i}.md`));
    act(() => {
      choose(four);
      choose(three);
    });
    await waitFor(() => expect(names()).toEqual(["0.txt", "1.txt", "2.txt", "3.txt"]));
    expect(errors).toContain(attachmentText.tooMany(6));
  });

  it("accepts 40 MiB in all and refuses one byte more", async () => {
    const { choose, errors, names } = mount();
    act(() => choose([sized("a.pdf", 20 * 1024 * 1024), sized("b.pdf", 20 * 1024 * 1024)]));
    await waitFor(() => expect(names()).toEqual(["a.pdf", "b.pdf"]));
    act(() => choose([sized("c.txt", 1)]));
    expect(names()).toEqual(["a.pdf", "b.pdf"]);
    expect(errors.at(-1)).toBe(attachmentText.totalTooLarge);
  });

  it("makes a thumbnail for an image, a preview for a text file, none for a PDF", async () => {
    const { current, choose } = mount();
    act(() =>
      choose([
        new File(["png"], "photo.png"), // no media type: still an image
        new File(["# 标题"], "notes.MD"),
        new File(["%PDF"], "report.pdf", { type: "application/pdf" }),
        new File(["\0\0\0  "], "blank.txt"),
      ]),
    );
    await waitFor(() => expect(current().pendingAttachments).toHaveLength(4));
    expect(
      current().pendingAttachments.map((a) => [
        a.kind,
        a.previewUrl ?? null,
        a.textPreview ?? null,
      ]),
    ).toEqual([
      ["image", "blob:1", null],
      ["document", null, "# 标题"],
      ["document", null, null],
      ["document", null, null],
    ]);
    const ids = current().pendingAttachments.map((a) => a.id);
    expect(new Set(ids).size).toBe(4);
    expect(ids[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    { case: "no model", selectedModel: null, refusal: attachmentText.modelLacksImages },
    {
      case: "a text model",
      selectedModel: model({ supports_image: false }),
      refusal: attachmentText.modelLacksImages,
    },
    {
      case: "a vision model without its part",
      selectedModel: { ...vision, vision_installed: false },
      refusal: attachmentText.visionMissing("Qwen3.5 4B"),
    },
  ])("refuses images for $case", async ({ selectedModel, refusal }) => {
    const { choose, errors, names } = mount({ selectedModel: selectedModel as Model | null });
    act(() => choose([new File(["x"], "p.png", { type: "image/png" })]));
    expect(names()).toEqual([]);
    expect(errors.at(-1)).toBe(refusal);
    expect(created).toEqual([]);
  });
});

describe("the desktop picker", () => {
  const picked = (answer: () => Promise<unknown>) =>
    installBridge(async () => ({ base_url: "http://127.0.0.1:9", token: "" }), {
      pick_local_attachment: answer,
    });

  it("adds the picked file with its content, by either spelling of the media type", async () => {
    picked(async () => ({
      name: "说明.txt",
      mediaType: "text/plain",
      size: 999,
      data: btoa("hello"),
    }));
    const { current, errors } = mount();
    await act(() => current().openAttachmentPicker());
    const [attachment] = current().pendingAttachments;
    expect(attachment.file.name).toBe("说明.txt");
    expect(attachment.file.type).toBe("text/plain");
    // The size is that of the bytes received, not the one stated.
    expect(attachment.file.size).toBe(5);
    expect(attachment.data).toBe(btoa("hello"));
    expect(attachment.textPreview).toBe("hello");
    expect(errors).toEqual([null, null]);
    expect(current().pickingFile).toBe(false);
  });

  it("shows the reading state while the picker is open, and nothing after a cancel", async () => {
    let answer!: (value: unknown) => void;
    picked(() => new Promise((done) => (answer = done)));
    const { current, errors } = mount();
    let pick!: Promise<void>;
    act(() => void (pick = current().openAttachmentPicker()));
    expect(current().pickingFile).toBe(true);
    await act(async () => {
      answer(null);
      await pick;
    });
    expect(current().pickingFile).toBe(false);
    expect(current().pendingAttachments).toEqual([]);
    expect(errors).toEqual([null]);
  });

  it("puts the picker's failure text into the error line", async () => {
    picked(() => Promise.reject("本地文件不能超过 20 MB"));
    const { current, errors } = mount();
    await act(() => current().openAttachmentPicker());
    expect(errors.at(-1)).toBe("本地文件不能超过 20 MB");
    expect(current().pickingFile).toBe(false);
  });

  it("does nothing without a model or while busy", async () => {
    const bridge = picked(async () => null);
    for (const fields of [{ selectedModel: null }, { busy: true }]) {
      const { current } = mount(fields);
      await act(() => current().openAttachmentPicker());
    }
    expect(bridge.calls).toEqual([]);
  });
});

describe("object URLs", () => {
  const chatWith = (url: string | undefined): Chat => ({
    id: "c1",
    title: "",
    model: "v",
    created_at: "",
    updated_at: "",
    messages: [
      {
        id: "m1",
        role: "user",
        content: "",
        created_at: "",
        attachments: [
          { name: "a.png", media_type: "image/png", size: 1, kind: "image", preview_url: url },
        ],
      },
    ],
  });
  const image = (name: string) => new File(["x"], name, { type: "image/png" });

  it("releases each URL once its attachment, its message or the page has gone", async () => {
    const { hook, current, choose } = mount();
    act(() => choose([image("a.png"), image("b.png"), new File(["t"], "c.txt")]));
    await waitFor(() => expect(current().pendingAttachments).toHaveLength(3));
    act(() => current().removeAttachment(current().pendingAttachments[1].id));
    expect(revoked).toEqual(["blob:2"]);

    // A send: the thumbnail lives on in the message until the runtime's copy replaces it.
    let sent: PendingAttachment[] = [];
    act(() => void (sent = current().takeForSend()));
    expect(current().pendingAttachments).toEqual([]);
    act(() => useChatStore.setState({ chats: [] })); // a store change during the send
    act(() => useChatStore.getState().upsert(chatWith("blob:1")));
    act(() => current().finishSend(sent));
    expect(revoked).toEqual(["blob:2"]);
    act(() => current().openImageViewer("a.png", "blob:1"));
    act(() => current().closeImageViewer());
    expect(revoked).toEqual(["blob:2"]);
    act(() => useChatStore.getState().upsert(chatWith(undefined)));
    expect(revoked).toEqual(["blob:2", "blob:1"]);

    // Images dropped for a model without image support; the rest go with the page.
    act(() => choose([image("d.png"), image("e.png")]));
    await waitFor(() => expect(current().pendingAttachments).toHaveLength(2));
    act(() => current().dropImages());
    act(() => choose([image("f.png")]));
    await waitFor(() => expect(current().pendingAttachments).toHaveLength(1));
    hook.unmount();
    expect([...revoked].sort()).toEqual([...created].sort());
  });

  it("keeps a failed send's thumbnails for the composer", async () => {
    const { current, choose } = mount();
    act(() => choose([image("a.png")]));
    await waitFor(() => expect(current().pendingAttachments).toHaveLength(1));
    let sent: PendingAttachment[] = [];
    act(() => void (sent = current().takeForSend()));
    act(() => current().restoreAfterFailedSend(sent));
    act(() => current().finishSend(sent));
    expect(current().pendingAttachments.map((a) => a.previewUrl)).toEqual(["blob:1"]);
    expect(revoked).toEqual([]);
  });
});
