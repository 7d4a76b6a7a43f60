// The conversation list read piece by piece gives what parsing the whole
// answer gives, for the runtime's form and for every other.
import { describe, expect, it } from "vitest";
import { readChatList } from "./chatList";
import { cut, responseOf } from "../testing/pieces";

const encoder = new TextEncoder();

const wholeParse = (text: string) => (JSON.parse(text) as { chats?: unknown[] | null }).chats ?? [];

// Strings that hold quotes after backslashes, a backslash at their end, and
// braces and brackets; nested lists; multi-byte characters.
const chats = [
  {
    id: "a",
    title: '引号 "}" 与 {[',
    messages: [
      { role: "user", content: "ends in a backslash \\", attachments: [{ name: 'a\\"b.txt' }] },
      { role: "assistant", content: '😀 ]} \\\\" <&>\u2028', thinking: "" },
    ],
  },
  { id: "b", title: "", messages: [] },
  { id: "c", title: "会话", messages: [{ content: "{}[]," }] },
];

describe("readChatList", () => {
  it.each([
    ["compact", JSON.stringify({ chats })],
    ["indented", JSON.stringify({ chats }, null, 2)],
  ])("gives every conversation however the %s answer is cut", async (_, text) => {
    const bytes = encoder.encode(text);
    for (let at = 0; at <= bytes.length; at++) {
      const pieces = cut(bytes, [at, Math.min(at + 3, bytes.length)]);
      expect(await readChatList(responseOf(pieces))).toEqual(chats);
    }
  });

  it.each([
    ["no conversations", '{"chats":[]}'],
    ["a null list", '{"chats":null}'],
    ["no list", "{}"],
    ["another key after the list", '{"chats":[{"id":"a"}],"more":1}'],
    ["the key twice", '{"chats":[{"id":"a"}],"chats":null}'],
    ["another key before the list", '{"more":1,"chats":[{"id":"a"}]}'],
    ["elements that are no objects", '{"chats":[1,"x"]}'],
    ["a leading byte-order mark", '\ufeff{"chats":[{"id":"a"}]}'],
  ])("reads an answer with %s as parsing it whole does", async (_, text) => {
    const pieces = cut(encoder.encode(text), [5]);
    const expected = wholeParse(text.replace(/^\ufeff/, ""));
    expect(await readChatList(responseOf(pieces))).toEqual(expected);
  });

  it.each([
    ["a missing element", '{"chats":[{"id":"a"},,{"id":"b"}]}'],
    ["a trailing comma", '{"chats":[{"id":"a"},]}'],
    ["elements without a comma", '{"chats":[{"id":"a"}{"id":"b"}]}'],
    ["a cut-off answer", '{"chats":[{"id":"a"},{"id":'],
    ["a bad element", '{"chats":[{"id":a}]}'],
    ["something after the answer", '{"chats":[]} x'],
    ["blanks JSON does not know", '\u00a0{"chats":[]}'],
  ])("fails with the parser's error on %s", async (_, text) => {
    expect(() => wholeParse(text)).toThrow(SyntaxError);
    const pieces = cut(encoder.encode(text), [12]);
    await expect(readChatList(responseOf(pieces))).rejects.toThrow(SyntaxError);
  });
});
