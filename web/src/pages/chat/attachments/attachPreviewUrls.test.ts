import { expect, it } from "vitest";
import type { Attachment, Chat, Message } from "../../../api";
import { attachPreviewUrls } from "./attachPreviewUrls";
import type { PendingAttachment } from "./pendingAttachment";

const stored = (name: string, kind = "image"): Attachment => ({
  name,
  media_type: "",
  size: 1,
  kind,
});
const message = (id: string, role: string, attachments?: Attachment[]): Message => ({
  id,
  role,
  content: "",
  created_at: "2026-01-01T00:00:00Z",
  ...(attachments ? { attachments } : {}),
});
const chatOf = (...messages: Message[]): Chat => ({
  id: "c",
  title: "",
  model: "m",
  created_at: "",
  updated_at: "",
  messages,
});
const sent = (...urls: (string | undefined)[]) =>
  urls.map(
    (previewUrl, i) =>
      ({ id: String(i), kind: previewUrl ? "image" : "document", previewUrl }) as PendingAttachment,
  );

const urlsOf = (chat: Chat) =>
  chat.messages.map((m) => m.attachments?.map((a) => a.preview_url ?? null) ?? null);

it.each([
  {
    case: "the last user message with as many attachments takes the URLs by position",
    chat: chatOf(
      message("u1", "user", [stored("a"), stored("b")]),
      message("a1", "assistant"),
      message("u2", "user", [stored("c"), stored("d", "document")]),
      message("a2", "assistant"),
    ),
    sent: sent("blob:1", undefined),
    urls: [[null, null], null, ["blob:1", null], null],
  },
  {
    case: "a later user message with another count is passed over",
    chat: chatOf(
      message("u1", "user", [stored("a")]),
      message("u2", "user", [stored("b"), stored("c")]),
    ),
    sent: sent("blob:1"),
    urls: [["blob:1"], [null, null]],
  },
  {
    case: "no message qualifies",
    chat: chatOf(message("u1", "user"), message("a1", "assistant", [stored("a")])),
    sent: sent("blob:1"),
    urls: [null, [null]],
  },
])("$case", ({ chat, sent: list, urls }) => {
  expect(urlsOf(attachPreviewUrls(chat, list))).toEqual(urls);
  // The fetched record itself stays as the runtime sent it.
  expect(
    chat.messages.every((m) => m.attachments?.every((a) => a.preview_url === undefined) ?? true),
  ).toBe(true);
});

it("returns the conversation itself when nothing was sent", () => {
  const chat = chatOf(message("u1", "user", [stored("a")]));
  expect(attachPreviewUrls(chat, [])).toBe(chat);
});
