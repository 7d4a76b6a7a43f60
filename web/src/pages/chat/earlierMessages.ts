// A long conversation opens with only its newest messages drawn; the earlier
// ones are drawn as the reader scrolls up towards them, a slice at a time.
// The slices are measured in text, as drawing an answer costs about its
// length in Markdown parsing.
import type { Message } from "../../api";

/** About a few screens of text: what a slice of messages holds. */
export const SLICE_TEXT = 20_000;

const textLength = (message: Message) => message.content.length + (message.thinking?.length ?? 0);

/**
 * Where the slice of messages that ends before `end` begins: at least one
 * message, and more while their text stays within `SLICE_TEXT`.
 */
export function sliceStart(messages: Message[], end: number): number {
  let start = Math.max(0, end - 1);
  let text = start < end ? textLength(messages[start]) : 0;
  while (start > 0 && text + textLength(messages[start - 1]) <= SLICE_TEXT) {
    start--;
    text += textLength(messages[start]);
  }
  return start;
}
