// While a reply streams in, the page reads the conversation from the runtime
// as well: the runtime saves the growing reply, so after a dropped piece or a
// remount its copy may hold more than the page's own.
import type { Chat, Message } from "../../api";
import { compareTimestamps } from "../../helpers/timestamp";
import { isPlaceholder } from "./localMessages";

function lastIndexWhere(messages: Message[], before: number, test: (m: Message) => boolean) {
  for (let i = before - 1; i >= 0; i--) if (test(messages[i])) return i;
  return -1;
}

const longer = (own: string, theirs: string) => (theirs.length > own.length ? theirs : own);

/** The stored reply is the one a regeneration replaces: the runtime made it before the request. */
function isReplaced(stored: Message, placeholder: Message): boolean {
  if (placeholder.requested_at === undefined) return false;
  const order = compareTimestamps(stored.created_at, placeholder.requested_at);
  return order !== null && order < 0;
}

/**
 * The local copy with its reply placeholder grown to the longer of its own
 * and the runtime's text. The runtime's reply is taken only once it belongs
 * to the same turn (its user message is not older than the local one), and
 * never when it is the reply a regeneration is replacing.
 */
export function mergeStreamingReply(local: Chat, server: Chat): Chat {
  const at = lastIndexWhere(local.messages, local.messages.length, isPlaceholder);
  if (at === -1) return local;
  const placeholder = local.messages[at];

  const isUser = (m: Message) => m.role === "user";
  const serverUser = lastIndexWhere(server.messages, server.messages.length, isUser);
  const localUser = lastIndexWhere(local.messages, at, isUser);
  if (serverUser === -1 || localUser === -1) return local;
  const order = compareTimestamps(
    server.messages[serverUser].created_at,
    local.messages[localUser].created_at,
  );
  if (order !== null && order < 0) return local;

  let reply: Message | undefined;
  for (let i = server.messages.length - 1; i > serverUser; i--) {
    const m = server.messages[i];
    if (m.role === "assistant" && !isReplaced(m, placeholder)) {
      reply = m;
      break;
    }
  }
  if (reply === undefined) return local;

  const content = longer(placeholder.content, reply.content);
  const thinking = longer(placeholder.thinking ?? "", reply.thinking ?? "");
  const grown = content !== placeholder.content || thinking !== (placeholder.thinking ?? "");
  const sameHead =
    local.title === server.title &&
    local.model === server.model &&
    local.updated_at === server.updated_at;
  if (!grown && sameHead) return local;

  // The unchanged placeholder stays the same object, so its message is not drawn again.
  let messages = local.messages;
  if (grown) {
    messages = local.messages.slice();
    messages[at] = { ...placeholder, content, thinking };
  }
  return {
    ...local,
    title: server.title,
    model: server.model,
    updated_at: server.updated_at,
    messages,
  };
}
