import { expect, it } from "vitest";
import { nestingDepth } from "./nestingDepth";

const indented = (levels: number) =>
  Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- 第 ${i + 1} 层`).join("\n");

it.each([
  ["plain paragraphs", "甲\n\n乙", 0],
  ["a flat list", "- a\n- b\n- c", 1],
  ["a list nested by indentation", indented(3), 3],
  ["an item's paragraph keeps its depth", "- a\n  - b\n\n    more of b", 2],
  ["a line at the margin closes the items", `${indented(3)}\n甲\n- b`, 3],
  ["numbered and starred items", "1. a\n   * b\n     2) c", 3],
  ["markers on one line", "- - - x", 3],
  ["quotes with and without blanks", ">>> a\n> > b", 3],
  ["a quoted list", "> - a\n>   - b", 3],
  ["a tab reaches the next stop", "- a\n\t- b", 2],
  ["a dash inside the text is no marker", "a - b - c", 0],
  ["a thematic break of dashes is no item", "---", 0],
  ["markers in fenced code count nothing", "```\n> > > >\n- - - -\n```\n- a", 1],
  ["a longer fence is closed only by as long a one", "````\n```\n> > >\n````\n> a", 1],
  ["a fence opened inside an item", "- ```\n  > > > >\n  ```", 1],
  ["three thousand dashes", `${"- ".repeat(3000)}x`, 3000],
  ["three thousand quote marks", ">".repeat(3000), 3000],
  ["indented nesting of a thousand", indented(1000), 1000],
])("%s", (_name, text, depth) => {
  expect(nestingDepth(text)).toBe(depth);
});
