import type { Code } from "mdast";
import { expect, it } from "vitest";
import { fencedCode } from "./fencedCode";
import { parseMarkdown } from "./parseMarkdown";

it.each([
  ["closed", "```js\nconst a = 1;\n\n  return a;\n```"],
  ["not yet closed", "```py\nprint(1)\n"],
  ["not yet closed, blank lines at its end", "```\na\n\n  \n"],
  ["tildes, closed by a longer fence", "~~~\n```\nx\n~~~~"],
  ["indented fence", "  ```\n   a\n b\n  ```"],
  ["empty", "```\n```"],
  ["info string with more words", "``` ts title\nx\n```"],
])("reads a fenced block as the parser does: %s", (_name, block) => {
  const code = parseMarkdown(block).children[0] as Code;
  expect(fencedCode(block)).toEqual({
    lang: code.lang ?? null,
    code: code.value === "" ? "" : `${code.value}\n`,
  });
});

it.each([
  ["text after the fence", "```\nx\n```\nafter"],
  ["a backtick in the info string", "``` a`b\nx\n```"],
  ["CR line ends", "```\r\nx\r\n```"],
  ["an escape in the info string", "```a\\_b\nx\n```"],
  ["a paragraph", "text"],
])("leaves to the parser: %s", (_name, block) => {
  expect(fencedCode(block)).toBeNull();
});
