// A long conversation opens with only its newest messages drawn; the earlier
// ones are drawn as the reader scrolls up towards them, a slice at a time.
// The slices are measured in text, as drawing an answer costs about its
// length; a long answer drawn block by block is itself cut into slices.
import type { Message } from "../../api";
import { blocksRenderAlike, markdownBlocks } from "./markdown/markdownBlocks";

/** About a few screens of text: what a slice holds. */
const SLICE_TEXT = 8_000;

/** The first message drawn, and the first block drawn of it (0: all of it). */
export interface DrawnFrom {
  message: number;
  block: number;
}

const textLength = (message: Message) => message.content.length + (message.thinking?.length ?? 0);

/** The blocks an answer is drawn in one by one, or null when it is drawn whole. */
function drawnBlocks(message: Message): string[] | null {
  if (message.role !== "assistant") return null;
  const blocks = markdownBlocks(message.content);
  return blocks.length > 1 && blocksRenderAlike(blocks) ? blocks : null;
}

/**
 * Where the slice that ends before `end` begins: at least one message or
 * block, and more while their text stays within `sliceText`. A message too
 * long for what is left of the slice is drawn from its end, block by block,
 * when it is drawn in blocks; else it makes a slice of its own.
 */
export function sliceStart(messages: Message[], end: DrawnFrom, sliceText = SLICE_TEXT): DrawnFrom {
  let { message, block } = end;
  let blocks = block > 0 ? drawnBlocks(messages[message]) : null;
  if (blocks === null) block = 0;
  let text = 0;
  const fits = (size: number) => text === 0 || text + size <= sliceText;
  for (;;) {
    if (block > 0) {
      const size = blocks![block - 1].length;
      if (!fits(size)) break;
      block--;
      text += size;
      continue;
    }
    if (message === 0) break;
    const earlier = messages[message - 1];
    const size = textLength(earlier);
    if (text + size <= sliceText) {
      message--;
      text += size;
      continue;
    }
    blocks = drawnBlocks(earlier);
    if (blocks === null) {
      if (text === 0) message--;
      break;
    }
    if (!fits(blocks.at(-1)!.length)) break;
    message--;
    block = blocks.length;
  }
  return { message, block };
}
