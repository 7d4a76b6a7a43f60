// A body read in pieces reads as the whole text would.
import { describe, expect, it } from "vitest";
import { readJSONBody } from "./jsonBody";
import { cut, responseOf } from "../testing/pieces";

const encoder = new TextEncoder();

// Two-, three- and four-byte characters, escapes and an escaped quote, so
// that some cut falls inside each of them.
const value = {
  chats: [
    { id: "a", title: "会话 ü 😀", messages: [{ content: 'say \\"引号\\" \n\u2028 <&>' }] },
    { id: "b", title: "", messages: [] },
  ],
};
const text = JSON.stringify(value);
const bytes = encoder.encode(text);

describe("readJSONBody", () => {
  it("gives the parsed value however the body is cut into pieces", async () => {
    for (let at = 0; at <= bytes.length; at++) {
      const pieces = cut(bytes, [at, Math.min(at + 1, bytes.length)]);
      expect(await readJSONBody(responseOf(pieces))).toEqual(value);
    }
  });

  it.each([
    ["a leading byte-order mark goes", [new Uint8Array([0xef, 0xbb, 0xbf]), bytes], value],
    [
      "a bad byte reads as U+FFFD",
      [encoder.encode('{"t":"'), new Uint8Array([0xff]), encoder.encode('"}')],
      { t: "\ufffd" },
    ],
    [
      "an empty list stays empty",
      [encoder.encode('{"chats":'), encoder.encode("[]}")],
      { chats: [] },
    ],
  ])("reads as json() does: %s", async (_, pieces, expected) => {
    expect(await readJSONBody(responseOf(pieces))).toEqual(expected);
    expect(await responseOf(pieces).json()).toEqual(expected);
  });

  it("fails with the parser's error on a body that is no JSON", async () => {
    await expect(readJSONBody(responseOf([encoder.encode('{"chats":[')]))).rejects.toThrow(
      SyntaxError,
    );
  });
});
