// A table that a reply writes row by row grows at its end. Once its head and
// delimiter row are known, each later line is a row of its own, read without
// the rows before it: the lines that changed are parsed under the same head,
// and the earlier rows' nodes are kept as they were, so that drawing them
// again can be skipped.
import type { Root, Table } from "mdast";

/** A block's text and the tree parsed from it. */
export interface ParsedText {
  text: string;
  tree: Root;
}

function lineBreaks(text: string): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/** The table `tree` is, when it is one table and nothing else. */
function onlyTable(tree: Root): Table | null {
  const [first] = tree.children;
  return tree.children.length === 1 && first.type === "table" ? first : null;
}

/** How a grown table is read: the lines that changed, under its head, then joined to the rows kept. */
export interface TableGrowth {
  /** The head, the delimiter row and the lines from the one that was last. */
  tail: string;
  /** The whole tree, given the tree of `tail`; null when the lines are not all rows. */
  join(tail: Root): Root | null;
}

/**
 * How to read `text` when it is `before`'s text with its last line changed
 * or more lines after it, and `before` is one table. Null when the rows
 * cannot be told apart from the table (the text changed earlier); then the
 * text is parsed whole.
 */
export function tableGrowth(before: ParsedText, text: string): TableGrowth | null {
  const table = onlyTable(before.tree);
  if (table === null) return null;
  const headEnd = before.text.indexOf("\n");
  const delimiterEnd = headEnd === -1 ? -1 : before.text.indexOf("\n", headEnd + 1);
  const lastLine = before.text.lastIndexOf("\n") + 1;
  // The head and the delimiter row stay, and the last line is a body row's.
  if (delimiterEnd === -1 || lastLine <= delimiterEnd) return null;
  if (text.length < lastLine || !text.startsWith(before.text.slice(0, lastLine))) return null;
  // Every line but the delimiter row is a row of the table.
  const rows = table.children.length;
  if (lineBreaks(before.text) !== rows) return null;
  const changed = text.slice(lastLine);
  return {
    tail: before.text.slice(0, delimiterEnd + 1) + changed,
    join(tail) {
      const reread = onlyTable(tail);
      // Each changed line is a row, or one of them ended the table.
      if (reread === null || reread.children.length !== 1 + lineBreaks(changed) + 1) return null;
      const children = [...table.children.slice(0, rows - 1), ...reread.children.slice(1)];
      return { type: "root", children: [{ ...table, children }] };
    },
  };
}
