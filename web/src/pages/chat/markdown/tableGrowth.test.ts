import type { Root, Table } from "mdast";
import { describe, expect, it } from "vitest";
import { parseMarkdown } from "./parseMarkdown";
import { tableGrowth } from "./tableGrowth";
import type { ParsedText } from "./tableGrowth";

/** `text`'s tree read as `before` grown by rows, or null when it cannot be. */
function grownTable(before: ParsedText, text: string): Root | null {
  const growth = tableGrowth(before, text);
  return growth === null ? null : growth.join(parseMarkdown(growth.tail));
}

/** A tree as JSON, without where its nodes were in the text. */
const shape = (tree: Root) =>
  JSON.stringify(tree.children, (key, value: unknown) => (key === "position" ? undefined : value));

const rowsOf = (tree: Root) => (tree.children[0] as Table).children;

const table = [
  "| 名称 | 左 | 中 | 右 |",
  "| --- | :-- | :-: | --: |",
  "| 甲 | *强调* | `a|b` | 1 |",
  "| 乙 \\| 丙 | [链接](https://example.com) ~~删~~ | &amp; | 2 |",
  "| 少一格 | x |",
  "| 多 | 一 | 格 | 的 | 行 | 尾 |",
  "没有竖线的行",
  "  | 缩进 | https://example.com/a | **粗** | 3 |",
  "[a]: /x",
  "| [a] | [^1] | \\* | 4 |",
].join("\n");

describe("tableGrowth", () => {
  it("reads a table streamed in pieces as the whole text is read, keeping the earlier rows' nodes", () => {
    const ends: number[] = [];
    for (let end = 47; end < table.length; end += 7) ends.push(end);
    ends.push(table.length);
    let before: ParsedText = { text: table.slice(0, 40), tree: parseMarkdown(table.slice(0, 40)) };
    let grown = 0;
    for (const end of ends) {
      const text = table.slice(0, end);
      const whole = parseMarkdown(text);
      const tree = grownTable(before, text);
      if (tree !== null) {
        grown++;
        expect(shape(tree)).toBe(shape(whole));
        // Every row but the one that was last is the node it was.
        const kept = rowsOf(before.tree).length - 1;
        rowsOf(tree)
          .slice(0, kept)
          .forEach((row, i) => expect(row).toBe(rowsOf(before.tree)[i]));
      }
      before = { text, tree: tree ?? whole };
    }
    // Once the first body row has begun, every piece is read as rows.
    expect(grown).toBeGreaterThanOrEqual(Math.floor((table.length - 60) / 7));
  });

  it.each([
    ["a heading", "# 标题"],
    ["a quote", "> 引用"],
    ["a list", "- 项"],
    ["a fence", "```"],
    ["indented code", "    代码"],
    ["a footnote definition", "[^1]: 脚注"],
    ["a thematic break", "***"],
    ["raw HTML", "<div>"],
  ])("leaves the text to be read whole when a line ends the table: %s", (_name, line) => {
    const text = `${table}\n${line}`;
    expect(grownTable({ text: table, tree: parseMarkdown(table) }, text)).toBeNull();
  });

  it.each([
    ["an earlier row changed", (text: string) => text.replace("| 甲 |", "| 丁 |")],
    ["the head changed", (text: string) => text.replace("名称", "名")],
    ["the text shrank", (text: string) => text.slice(0, 60)],
  ])("leaves the text to be read whole when %s", (_name, change) => {
    expect(grownTable({ text: table, tree: parseMarkdown(table) }, change(table))).toBeNull();
  });

  it("grows only a block that is one table from its first line", () => {
    const text = `前言\n${table}`;
    expect(grownTable({ text, tree: parseMarkdown(text) }, `${text}\n| 5 |`)).toBeNull();
    const head = table.split("\n").slice(0, 2).join("\n");
    expect(grownTable({ text: head, tree: parseMarkdown(head) }, `${head}\n| 5 |`)).toBeNull();
  });
});
