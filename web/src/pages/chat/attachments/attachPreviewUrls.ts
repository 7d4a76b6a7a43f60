import type { Chat } from "../../../api";
import type { PendingAttachment } from "./pendingAttachment";

/**
 * The conversation fetched after a send, with the sent images' thumbnails put
 * back on the user message that carries them: the runtime knows nothing of
 * the page's object URLs.
 */
export function attachPreviewUrls(chat: Chat, sent: readonly PendingAttachment[]): Chat {
  if (sent.length === 0) return chat;
  const index = chat.messages.findLastIndex(
    (message) => message.role === "user" && (message.attachments?.length ?? 0) === sent.length,
  );
  if (index === -1) return chat;
  const message = chat.messages[index];
  const attachments = message.attachments!.map((attachment, position) => ({
    ...attachment,
    preview_url: sent[position].previewUrl,
  }));
  const messages = chat.messages.slice();
  messages[index] = { ...message, attachments };
  return { ...chat, messages };
}
