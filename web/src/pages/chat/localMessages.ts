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
 * and the time of the request, so that the runtime's copy of the old reply
 * is not taken for the new one while the runtime still holds it.
 */
export function regeneratePlaceholder(replaced: Message, modelId: string, now: number): Message {
  return {
    ...replaced,
    id: `${PLACEHOLDER_PREFIX}${now}`,
    content: "",
    thinking: "",
    model: modelId,
    requested_at: new Date(now).toISOString(),
  };
}

/** The conversation without the given messages. */
export function withoutMessages(chat: Chat, ids: string[]): Chat {
  const gone = new Set(ids);
  return { ...chat, messages: chat.messages.filter((m) => !gone.has(m.id)) };
}

/**
 * The stored conversation with the page's ids of the turn just ended kept as
 * the keys the page draws its messages by: the stored reply replaces the one
 * on screen in place instead of being drawn, and parsed, anew.
 */
export function keepViewKeys(chat: Chat, userKey: string | null, replyKey: string): Chat {
  const messages = chat.messages.slice();
  const last = messages.length - 1;
  if (messages[last]?.role !== "assistant") return chat;
  messages[last] = { ...messages[last], view_key: replyKey };
  const user = messages.findLastIndex((m) => m.role === "user");
  if (userKey !== null && user !== -1) messages[user] = { ...messages[user], view_key: userKey };
  return { ...chat, messages };
}

const sameMessage = (a: Message, b: Message) =>
  a.id === b.id &&
  a.role === b.role &&
  a.content === b.content &&
  (a.thinking ?? "") === (b.thinking ?? "") &&
  a.model === b.model &&
  a.created_at === b.created_at &&
  JSON.stringify(a.attachments ?? []) === JSON.stringify(b.attachments ?? []);

/**
 * A fresh copy of a conversation that reuses the messages of the copy on
 * screen where they have not changed: a long conversation loaded again draws
 * only what is new.
 */
export function sharingMessages(previous: Chat | undefined, fresh: Chat): Chat {
  if (previous === undefined || previous.id !== fresh.id) return fresh;
  const known = new Map(previous.messages.map((m) => [m.id, m]));
  let reused = 0;
  const messages = fresh.messages.map((m) => {
    const old = known.get(m.id);
    if (old === undefined || !sameMessage(old, m)) return m;
    reused++;
    return old;
  });
  return reused === 0 ? fresh : { ...fresh, messages };
}
