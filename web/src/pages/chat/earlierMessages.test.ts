import { expect, it } from "vitest";
import type { Message } from "../../api";
import { sliceStart as pageSliceStart, type DrawnFrom } from "./earlierMessages";

const message = (role: string, content: string, i: number): Message => ({
  id: `m${i}`,
  role,
  content,
  created_at: "2026-01-01T10:00:00Z",
});
/** Questions and answers of the given lengths, in turn. */
const of = (...lengths: number[]): Message[] =>
  lengths.map((length, i) => message(i % 2 === 0 ? "user" : "assistant", "字".repeat(length), i));
/** An answer of paragraphs, each `size` long: drawn block by block. */
const paragraphs = (count: number, size: number) =>
  Array.from({ length: count }, () => "段".repeat(size)).join("\n\n");
// The slices of these cases: a size of their own, so that the cases say
// what they build whatever size the page draws with.
const SLICE_TEXT = 8_000;
const sliceStart = (messages: Message[], end: DrawnFrom) =>
  pageSliceStart(messages, end, SLICE_TEXT);
const Q = SLICE_TEXT / 4;

it.each([
  ["nothing", of(), [0, 0], [0, 0]],
  ["short messages are drawn all at once", of(10, 200, 10, 300), [4, 0], [0, 0]],
  ["the newest alone when it fills a slice", of(10, SLICE_TEXT + 1), [2, 0], [1, 0]],
  ["as many as the slice holds", of(SLICE_TEXT, 30, 2 * Q, 10, 2 * Q - 20), [5, 0], [2, 0]],
  ["the slice before the drawn ones", of(10, 10, SLICE_TEXT, 10), [2, 0], [0, 0]],
])("%s", (_name, messages, end, start) => {
  expect(sliceStart(messages, { message: end[0], block: end[1] })).toEqual({
    message: start[0],
    block: start[1],
  });
});

it("a long answer in paragraphs is drawn from its end, a slice of them at a time", () => {
  const messages = [message("user", "问", 0), message("assistant", paragraphs(10, Q), 1)];
  const first = sliceStart(messages, { message: 2, block: 0 });
  expect(first).toEqual({ message: 1, block: 6 });
  const second = sliceStart(messages, first);
  expect(second).toEqual({ message: 1, block: 2 });
  expect(sliceStart(messages, second)).toEqual({ message: 0, block: 0 });
});

it("a long answer that is drawn whole is a slice of its own", () => {
  // A list going on across blank lines is drawn whole, not in blocks.
  const list = Array.from({ length: 10 }, () => `- ${"项".repeat(Q)}`).join("\n\n");
  const messages = [
    message("user", "问", 0),
    message("assistant", list, 1),
    message("user", "再问", 2),
  ];
  expect(sliceStart(messages, { message: 3, block: 0 })).toEqual({ message: 2, block: 0 });
  expect(sliceStart(messages, { message: 2, block: 0 })).toEqual({ message: 1, block: 0 });
});

it("counts the reasoning as text to draw", () => {
  const messages = of(10, 10);
  messages[1].thinking = "想".repeat(SLICE_TEXT);
  expect(sliceStart(messages, { message: 2, block: 0 })).toEqual({ message: 1, block: 0 });
});
