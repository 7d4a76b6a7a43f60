// Where the reader is in the message list while part of an answer changes
// its size: at the end when they read there, and otherwise the same distance
// from the end when the change lies above what they see.

/** Within this of the list's end (px) the reader reads the newest text, and stays there. */
const NEAR_END = 72;

/** The message list that `element` is drawn in. */
export const listOf = (element: Element | null) =>
  element?.closest<HTMLElement>(".messages") ?? null;

/** How far the reader is from the list's end. */
export const distanceFromEnd = (list: HTMLElement) =>
  list.scrollHeight - list.scrollTop - list.clientHeight;

/**
 * Puts the reader back after `changed` took its new size, `kept` having been
 * their distance from the end. An instant scroll: it also ends a smooth one
 * that was on its way to an end that has moved.
 */
export function restorePlace(list: HTMLElement, changed: Element, kept: number) {
  let top: number;
  if (kept < NEAR_END) top = list.scrollHeight;
  else if (changed.getBoundingClientRect().top < list.getBoundingClientRect().top) {
    top = list.scrollHeight - list.clientHeight - kept;
  } else return;
  if (typeof list.scrollTo === "function") list.scrollTo({ top, behavior: "instant" });
  else list.scrollTop = top;
}
