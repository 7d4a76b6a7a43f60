import { expect, it } from "vitest";
import { blocksRenderAlike, markdownBlocks } from "./markdownBlocks";

it.each([
  ["one paragraph", "甲乙", ["甲乙"]],
  ["paragraphs", "甲\n\n乙\n\n\n丙", ["甲", "乙", "丙"]],
  ["blank lines of blanks", "甲\n  \n乙", ["甲", "乙"]],
  [
    "a fence keeps its blank lines",
    "前\n\n```js\na\n\nb\n```\n\n后",
    ["前", "```js\na\n\nb\n```", "后"],
  ],
  ["an open fence while it is written", "```\na\n\nb", ["```\na\n\nb"]],
  ["a shorter fence does not close", "````\n```\n\nx\n````", ["````\n```\n\nx\n````"]],
  ["tildes are not closed by backticks", "~~~\n```\n\nx\n~~~\n\ny", ["~~~\n```\n\nx\n~~~", "y"]],
  ["trailing blank lines", "甲\n\n", ["甲"]],
  ["nothing", "", []],
])("%s", (_name, text, blocks) => {
  expect(markdownBlocks(text)).toEqual(blocks);
});

it.each([
  ["paragraphs, a table and code", "甲\n\n| a |\n| - |\n| 1 |\n\n```\nx\n\ny\n```", true],
  ["a list after a paragraph", "甲\n\n- a\n- b\n\n乙", true],
  ["a list going on across a blank line", "- a\n\n- b", false],
  ["a numbered list going on", "1. a\n\n2. b", false],
  ["an item's indented paragraph", "- a\n\n  more of a", false],
  ["a link definition", "see [x]\n\n[x]: https://example.com", false],
  ["a footnote", "text[^1]\n\n[^1]: note", false],
  ["raw HTML", "<div>\n\nx\n</div>", false],
])("blocks render alike: %s", (_name, text, alike) => {
  expect(blocksRenderAlike(markdownBlocks(text))).toBe(alike);
});
