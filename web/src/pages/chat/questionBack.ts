// A send that got no answer may still have reached the runtime, which stores
// the question before it answers: the conversation, read back, says which.
import { apiGetChat } from "../../api";
import type { Chat } from "../../api";
import { compareTimestamps } from "../../helpers/timestamp";

/**
 * A request that reached the runtime whole may still be on its way into the
 * store when its connection breaks: a question not found at once is looked
 * for once more after this long.
 */
export const QUESTION_SETTLE_MS = 1000;

export type QuestionFate =
  /** The runtime holds the question: the conversation as it stored it. */
  | { stored: Chat }
  /** Read back twice without it: the runtime did not take the request. */
  | "not stored"
  /** The conversation could not be read: nothing can be said. */
  | "unknown";

/**
 * The runtime's copy holds the question of a send that began at `sentAt`: a
 * user message it made no earlier. The page's own copy cannot say which
 * messages are new, since turns whose answers broke keep the page's ids.
 */
export function holdsQuestionSince(stored: Chat, sentAt: string): boolean {
  return stored.messages.some((m) => {
    if (m.role !== "user") return false;
    const order = compareTimestamps(m.created_at, sentAt);
    // A time that cannot be read may be this question's: it counts as stored.
    return order === null || order >= 0;
  });
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Reads the conversation back to learn whether the runtime stored the question sent to it. */
export async function readQuestionBack(chatId: string, sentAt: string): Promise<QuestionFate> {
  for (let read = 0; ; read++) {
    let stored: Chat;
    try {
      stored = await apiGetChat(chatId);
    } catch {
      return "unknown";
    }
    if (holdsQuestionSince(stored, sentAt)) return { stored };
    if (read === 1) return "not stored";
    await pause(QUESTION_SETTLE_MS);
  }
}
