// A tree sent flat in parts comes back as the parser made it, however the
// parts are cut.
import type { Nodes } from "mdast";
import { expect, it } from "vitest";
import { flattenTree, partOf, TreeBuilder } from "./flatTree";
import { parseMarkdown } from "./parseMarkdown";

/** The tree without what does not cross: positions, and empty child lists. */
function bare(node: Nodes): unknown {
  const { position: _position, data: _data, ...fields } = node as Nodes & { children?: Nodes[] };
  if (!("children" in node)) return fields;
  const children = node.children as Nodes[];
  return children.length === 0
    ? { ...fields, children: undefined }
    : { ...fields, children: children.map(bare) };
}

const answer = [
  "# 标题",
  "- 一\n  - 二\n    > 三 *强调* [链接](https://example.com)",
  "| a | b |\n| - | - |\n| 1 | 2 |",
  "脚注[^1]\n\n[^1]: 注释",
  "",
].join("\n\n");

it.each([1, 2, 7, 1000])("builds the tree back from parts of %i nodes", (size) => {
  const tree = parseMarkdown(answer);
  const flat = flattenTree(tree);
  const builder = new TreeBuilder();
  expect(builder.tree()).toBeNull();
  for (let start = 0; start < flat.nodes.length; start += size)
    builder.add(partOf(flat, start, start + size));
  const built = builder.tree()!;
  expect(JSON.parse(JSON.stringify(bare(built as Nodes)))).toEqual(
    JSON.parse(JSON.stringify(bare(tree))),
  );
});
