// Which of the page's thumbnail URLs nothing shows any more.
import type { Chat } from "../../../api";

/**
 * The URLs of `owned` that no pending attachment, send in flight, open viewer
 * or stored message refers to: those whose attachment or message has gone.
 */
export function unreferencedUrls(
  owned: ReadonlySet<string>,
  inUse: Iterable<string | undefined>,
  chats: readonly Chat[],
): string[] {
  const used = new Set(inUse);
  for (const chat of chats) {
    for (const message of chat.messages ?? []) {
      for (const attachment of message.attachments ?? []) used.add(attachment.preview_url);
    }
  }
  return [...owned].filter((url) => !used.has(url));
}
