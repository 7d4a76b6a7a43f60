// The Markdown parser's work grows faster than the text when block quotes and
// list items nest deep: a few kilobytes of "- - - …" take it seconds. A cheap
// look at the line starts finds such nesting before the parser meets it.
import { closesFence } from "./markdownBlocks";

const LIST_MARKER = /^(?:[-+*]|\d{1,9}[.)])(?=[ \t]|$)/;
const FENCE = /^(`{3,}|~{3,})/;

/** The column after the blanks that start at `pos`, tabs reaching the next multiple of four. */
function skipBlanks(line: string, pos: number, column: number): [number, number] {
  while (pos < line.length) {
    if (line[pos] === " ") column++;
    else if (line[pos] === "\t") column += 4 - (column % 4);
    else break;
    pos++;
  }
  return [pos, column];
}

/**
 * The deepest nesting of block quotes and list items on any line: the
 * markers that open the line, and the list items whose content its
 * indentation goes on. Lines in fenced code count nothing. An estimate that errs
 * upwards (a thematic break "- - -" counts as three items), and linear in
 * the text's length.
 */
export function nestingDepth(text: string): number {
  // The content columns of the open list items, innermost last.
  const items: number[] = [];
  let fence: string | null = null;
  let deepest = 0;
  for (const line of text.split(/\r\n?|\n/)) {
    let [pos, column] = skipBlanks(line, 0, 0);
    if (pos === line.length) continue;
    if (fence !== null) {
      if (closesFence(FENCE.exec(line.slice(pos))?.[1], fence)) fence = null;
      continue;
    }
    let depth = 0;
    let itemsCounted = false;
    for (;;) {
      if (line[pos] === ">") {
        depth++;
        [pos, column] = skipBlanks(line, pos + 1, column + 1);
        continue;
      }
      // The quote marks that open the line come before the items it goes on.
      if (!itemsCounted) {
        while (items.length > 0 && items.at(-1)! > column) items.pop();
        depth += items.length;
        itemsCounted = true;
      }
      const marker = LIST_MARKER.exec(line.slice(pos, pos + 11))?.[0];
      if (marker === undefined) break;
      depth++;
      [pos, column] = skipBlanks(line, pos + marker.length, column + marker.length);
      items.push(column);
    }
    deepest = Math.max(deepest, depth);
    fence = FENCE.exec(line.slice(pos))?.[1] ?? null;
  }
  return deepest;
}
