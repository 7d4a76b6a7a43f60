// Writes one streamed reply into its placeholder. Pieces can arrive far faster
// than the screen draws (a fast engine sends well over a thousand a second),
// so they are gathered and written once per frame: one new conversation record
// and one draw per frame, not per piece.
import type { Chat } from "../../api";
import { latestPerFrame } from "../../stores/latestPerFrame";

export interface ReplyWriter {
  add(field: "content" | "thinking", piece: string): void;
  /** Writes what has come so far at once. */
  flush(): void;
}

/**
 * The placeholder's texts are set to the longer of the stream's own and what
 * is there already: the following of the runtime's copy may have put a
 * longer text in, and both are beginnings of the same reply, so the pieces
 * never get written twice.
 */
export function withStreamedText(
  chat: Chat,
  placeholderId: string,
  content: string,
  thinking: string,
): Chat {
  const at = chat.messages.findLastIndex((m) => m.id === placeholderId);
  if (at === -1) return chat;
  const message = chat.messages[at];
  const nextContent = content.length > message.content.length ? content : message.content;
  const ownThinking = message.thinking ?? "";
  const nextThinking = thinking.length > ownThinking.length ? thinking : ownThinking;
  if (nextContent === message.content && nextThinking === ownThinking) return chat;
  const messages = chat.messages.slice();
  messages[at] = { ...message, content: nextContent, thinking: nextThinking };
  return { ...chat, messages };
}

export function createReplyWriter(
  placeholderId: string,
  write: (change: (chat: Chat) => Chat) => void,
): ReplyWriter {
  let content = "";
  let thinking = "";
  // Only that something is waiting matters: the write takes the texts gathered by then.
  const writes = latestPerFrame<null>(() =>
    write((chat) => withStreamedText(chat, placeholderId, content, thinking)),
  );

  return {
    add(field, piece) {
      if (field === "content") content += piece;
      else thinking += piece;
      writes.offer(null);
    },
    flush: writes.flush,
  };
}
