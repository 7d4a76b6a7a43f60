import { expect, it } from "vitest";
import type { Message } from "../../api";
import { SLICE_TEXT, sliceStart } from "./earlierMessages";

const of = (...lengths: number[]): Message[] =>
  lengths.map((length, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: "字".repeat(length),
    created_at: "2026-01-01T10:00:00Z",
  }));

it.each([
  ["nothing", of(), 0, 0],
  ["short messages are drawn all at once", of(10, 200, 10, 300), 4, 0],
  ["the newest alone when it fills a slice", of(10, SLICE_TEXT + 1), 2, 1],
  ["as many as the slice holds", of(SLICE_TEXT, 30, SLICE_TEXT / 2, 10, SLICE_TEXT / 2 - 20), 5, 2],
  ["the slice before the drawn ones", of(10, 10, SLICE_TEXT, 10), 2, 0],
])("%s", (_name, messages, end, start) => {
  expect(sliceStart(messages, end)).toBe(start);
});

it("counts the reasoning as text to draw", () => {
  const messages = of(10, 10);
  messages[1].thinking = "想".repeat(SLICE_TEXT);
  expect(sliceStart(messages, 2)).toBe(1);
});
