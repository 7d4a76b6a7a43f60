import { memo, useMemo, useRef } from "react";
import type { RefObject } from "react";
import { distanceFromEnd, listOf, restorePlace } from "./readersPlace";
import { blocksRenderAlike, markdownBlocks } from "./markdownBlocks";
import { MarkdownBlock } from "./MarkdownBlock";
import type { PlaceKeeper } from "./MarkdownBlock";

interface MessageContentProps {
  content: string;
  /**
   * The reply is being written: it is drawn block by block, so that a new
   * piece parses its last block again, not the whole reply.
   */
  streaming?: boolean;
  /**
   * The first block drawn when the answer is drawn block by block: a long
   * answer's earlier blocks wait until the reader scrolls up to them.
   */
  fromBlock?: number;
}

/** Keeps the reader's place in the message list while a block of this answer takes its drawn size. */
function usePlaceKeeper(root: RefObject<HTMLDivElement | null>): PlaceKeeper {
  return useMemo(() => {
    let kept: number | null = null;
    return {
      note() {
        const list = listOf(root.current);
        kept = list === null ? null : distanceFromEnd(list);
      },
      restore() {
        const list = listOf(root.current);
        if (list !== null && kept !== null && root.current !== null) {
          restorePlace(list, root.current, kept);
        }
        kept = null;
      },
    };
  }, [root]);
}

/**
 * An answer rendered as Markdown, block by block. Raw HTML is left
 * uninterpreted (shown as text), and addresses pass `filterUrl`. Memoised: a
 * finished message is parsed once, not on every piece of the reply below it.
 */
export const MessageContent = memo(function MessageContent({
  content,
  streaming = false,
  fromBlock = 0,
}: MessageContentProps) {
  const root = useRef<HTMLDivElement>(null);
  const place = usePlaceKeeper(root);
  const blocks = useMemo(() => markdownBlocks(content), [content]);
  // A written reply stays in its blocks when they show the same, so that its
  // end draws nothing anew; otherwise it is drawn whole once.
  const split = streaming || blocksRenderAlike(blocks);
  return (
    <div className="message-content" ref={root}>
      {split ? (
        blocks
          .slice(fromBlock)
          .map((block, offset) => (
            <MarkdownBlock key={fromBlock + offset} text={block} place={place} />
          ))
      ) : (
        <MarkdownBlock text={content} place={place} />
      )}
    </div>
  );
});
