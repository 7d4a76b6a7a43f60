// A file added to the composer and not yet sent. The composer's attachment
// pieces make these; the chat page sends them and shows them in the user's
// message.
import type { Attachment, AttachmentUpload } from "../../api";

export interface PendingAttachment {
  name: string;
  media_type: string;
  size: number;
  kind: "image" | "document";
  /** The base64 content the desktop picker gave; absent for a browser file. */
  data?: string;
  /** The browser's file, read when it is sent. */
  file?: File;
  /** The thumbnail of an image, valid while the page holds it. */
  preview_url?: string;
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  // Chunks keep the argument list of fromCharCode small.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export async function uploadOf(attachment: PendingAttachment): Promise<AttachmentUpload> {
  const data =
    attachment.data ??
    (attachment.file ? base64Of(new Uint8Array(await attachment.file.arrayBuffer())) : "");
  return {
    name: attachment.name,
    media_type: attachment.media_type || "application/octet-stream",
    data,
  };
}

/** How the user's own message shows the attachment until the runtime's copy arrives. */
export function shownAttachment(attachment: PendingAttachment): Attachment {
  return {
    name: attachment.name,
    media_type: attachment.media_type,
    size: attachment.size,
    kind: attachment.kind,
    ...(attachment.preview_url !== undefined ? { preview_url: attachment.preview_url } : {}),
  };
}

/**
 * The stored conversation with the thumbnails of the images just sent put
 * back on its last user message, so that they need not be fetched again.
 */
export function attachPreviewUrls<
  T extends { messages: { role: string; attachments?: Attachment[] }[] },
>(chat: T, sent: PendingAttachment[]): T {
  if (!sent.some((attachment) => attachment.preview_url !== undefined)) return chat;
  const at = chat.messages.findLastIndex((message) => message.role === "user");
  const message = chat.messages[at];
  if (message?.attachments === undefined) return chat;
  const attachments = message.attachments.map((attachment, i) =>
    sent[i]?.preview_url !== undefined
      ? { ...attachment, preview_url: sent[i].preview_url }
      : attachment,
  );
  const messages = chat.messages.slice();
  messages[at] = { ...message, attachments };
  return { ...chat, messages };
}
