// The messages the page shows before the runtime has stored the real ones.
import type { Attachment, Chat, Message } from "../../api";

/** The runtime's ids never begin so; the reply being written is found by it. */
const PLACEHOLDER_PREFIX = "stream-";

export const isPlaceholder = (message: Message) =>
  message.role === "assistant" && message.id.startsWith(PLACEHOLDER_PREFIX);

export function localUserMessage(content: string, attachments: Attachment[], now: number): Message {
  return {
    id: `local-${now}`,
    role: "user",
    content,
    ...(attachments.length > 0 ? { attachments } : {}),
    created_at: new Date(now).toISOString(),
  };
}

export function replyPlaceholder(modelId: string, now: number): Message {
  return {
    id: `${PLACEHOLDER_PREFIX}${now}`,
    role: "assistant",
    content: "",
    thinking: "",
    model: modelId,
    created_at: new Date(now).toISOString(),
  };
}

/**
 * The placeholder of a regeneration: the replaced reply's place and time,
 * and the replaced id, so that the runtime's copy of the old reply is not
 * taken for the new one while the runtime still holds it.
 */
export function regeneratePlaceholder(replaced: Message, modelId: string, now: number): Message {
  return {
    ...replaced,
    id: `${PLACEHOLDER_PREFIX}${now}`,
    content: "",
    thinking: "",
    model: modelId,
    replaces: replaced.id,
  };
}

/** The conversation with one more piece of text in one of its messages. */
export function appendToMessage(
  chat: Chat,
  messageId: string,
  field: "content" | "thinking",
  piece: string,
): Chat {
  const at = chat.messages.findLastIndex((m) => m.id === messageId);
  if (at === -1) return chat;
  const messages = chat.messages.slice();
  const message = messages[at];
  messages[at] = { ...message, [field]: (message[field] ?? "") + piece };
  return { ...chat, messages };
}

/** The conversation without the given messages. */
export function withoutMessages(chat: Chat, ids: string[]): Chat {
  const gone = new Set(ids);
  return { ...chat, messages: chat.messages.filter((m) => !gone.has(m.id)) };
}
