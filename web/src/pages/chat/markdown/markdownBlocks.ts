// A reply being written grows at its end only. Split at its blank lines into
// top-level blocks, all but the last stay the same texts from piece to piece,
// so only the last one is parsed again.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** Whether `mark` closes the code that `fence` opened: the same sign, as many or more. */
export function closesFence(mark: string | undefined, fence: string): boolean {
  return mark !== undefined && mark[0] === fence[0] && mark.length >= fence.length;
}

/**
 * The text cut at blank lines that lie outside fenced code. Joined with the
 * blank lines, the blocks give the text back; each block holds at least one
 * line that is not blank.
 */
export function markdownBlocks(text: string): string[] {
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const mark = FENCE.exec(line)?.[1];
    if (fence === null && mark !== undefined) fence = mark;
    else if (fence !== null && closesFence(mark, fence)) fence = null;
    if (fence === null && line.trim() === "" && mark === undefined) {
      if (current.length > 0) blocks.push(current.join("\n"));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}

const DEFINITION = /^ {0,3}\[[^\]]+\]:/m;
const LIST_ITEM = /^ {0,3}([-+*]|\d{1,9}[.)])( |$)/;

/**
 * Whether the blocks, drawn one by one, show what the whole text shows. Not
 * so when a link or footnote definition may serve another block, when a
 * block goes on an item or the indented code of the one before, when a list goes
 * on across a blank line (its items would be drawn apart), or with raw HTML,
 * whose blocks may hold blank lines.
 */
export function blocksRenderAlike(blocks: string[]): boolean {
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    // An indented start may go on an item or the code of the block before.
    if (DEFINITION.test(block) || /^ {0,3}</.test(block) || /^[ \t]/.test(block)) {
      return false;
    }
    if (i > 0 && LIST_ITEM.test(block) && LIST_ITEM.test(blocks[i - 1].split("\n").at(-1)!)) {
      return false;
    }
  }
  return true;
}
