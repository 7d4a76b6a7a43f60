// Parses answers' blocks away from the page's own thread: a block that takes
// the parser long keeps no task of the page waiting.
import { flattenTree } from "./flatTree";
import { parseMarkdown } from "./parseMarkdown";

export interface ParseRequest {
  id: number;
  text: string;
}

export interface ParseReply {
  id: number;
  /** Null when the parser failed. */
  flat: ReturnType<typeof flattenTree> | null;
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
  scope.postMessage({ id, flat });
};
