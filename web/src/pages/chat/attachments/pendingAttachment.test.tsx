// What a pending attachment becomes when it is sent. Under the DOM: the
// content is read with the page's FileReader.
import { expect, it } from "vitest";
import { attachmentText } from "../../../strings";
import { attachmentUpload, sentAttachment } from "./pendingAttachment";
import type { PendingAttachment } from "./pendingAttachment";
import { readFileBase64 } from "./readFileBase64";

const bytes = new Uint8Array([0, 1, 2, 250, 255, 0xe4, 0xbd, 0xa0]);

it("reads a file's whole content as standard base64", async () => {
  expect(await readFileBase64(new File([bytes], "b.bin"))).toBe(
    Buffer.from(bytes).toString("base64"),
  );
  expect(await readFileBase64(new File([], "empty.txt"))).toBe("");
});

it("fails with the page's text when the file cannot be read", async () => {
  await expect(readFileBase64("not a file" as unknown as Blob)).rejects.toThrow(
    attachmentText.readFailed,
  );
});

it.each([
  {
    case: "an image without a media type",
    name: "photo.png",
    type: "",
    kind: "image",
    sent: "image/png",
  },
  {
    case: "a generic type on a jpeg",
    name: "P.JPG",
    type: "application/octet-stream",
    kind: "image",
    sent: "image/jpeg",
  },
  {
    case: "an image with its type",
    name: "a.webp",
    type: "image/webp",
    kind: "image",
    sent: "image/webp",
  },
  {
    case: "a document without one",
    name: "notes.md",
    type: "",
    kind: "document",
    sent: "application/octet-stream",
  },
  {
    case: "a document with one",
    name: "r.pdf",
    type: "application/pdf",
    kind: "document",
    sent: "application/pdf",
  },
] as const)("$case travels as $sent", async ({ name, type, kind, sent }) => {
  const attachment: PendingAttachment = { id: "1", file: new File(["abc"], name, { type }), kind };
  expect(await attachmentUpload(attachment)).toEqual({ name, media_type: sent, data: btoa("abc") });
  expect(sentAttachment(attachment)).toEqual({ name, media_type: sent, size: 3, kind });
});

it("sends the picker's content as it came, and keeps a thumbnail on the shown message", async () => {
  const attachment: PendingAttachment = {
    id: "1",
    file: new File(["abc"], "a.txt", { type: "text/plain" }),
    kind: "document",
    data: "cGlja2Vk",
  };
  expect((await attachmentUpload(attachment)).data).toBe("cGlja2Vk");
  const image: PendingAttachment = {
    id: "2",
    file: new File(["x"], "a.gif"),
    kind: "image",
    previewUrl: "blob:9",
  };
  expect(sentAttachment(image)).toMatchObject({ preview_url: "blob:9", media_type: "image/gif" });
});
