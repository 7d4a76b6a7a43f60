// Parses answers' blocks away from the page's own thread: a block that takes
// the parser long keeps no task of the page waiting.
import { flattenTree, partOf } from "./flatTree";
import type { FlatTree } from "./flatTree";
import { parseMarkdown } from "./parseMarkdown";

export interface ParseRequest {
  id: number;
  text: string;
}

/** Nodes a reply carries at most: the page reads each reply in a task of its own. */
export const REPLY_NODES = 10_000;

export interface ParseReply {
  id: number;
  /** The next of the tree's nodes; null when the parser failed. */
  flat: FlatTree | null;
  /** The last reply of the tree. */
  done: boolean;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(reply: ParseReply): void;
};

scope.onmessage = ({ data: { id, text } }) => {
  let flat: ParseReply["flat"] = null;
  try {
    flat = flattenTree(parseMarkdown(text));
  } catch {
    // Shown as its text.
  }
  if (flat === null) {
    scope.postMessage({ id, flat, done: true });
    return;
  }
  for (let start = 0; start < flat.nodes.length; start += REPLY_NODES) {
    const end = start + REPLY_NODES;
    scope.postMessage({ id, flat: partOf(flat, start, end), done: end >= flat.nodes.length });
  }
};
