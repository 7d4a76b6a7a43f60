import { Copy } from "lucide-react";
import { memo, useMemo } from "react";
import type { ComponentPropsWithoutRef } from "react";
import Markdown from "react-markdown";
import type { Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { markdownText } from "../../../strings";
import { codeBlockText } from "./codeBlockText";
import { copyText } from "../copyText";
import { blocksRenderAlike, markdownBlocks } from "./markdownBlocks";
import { nestingDepth } from "./nestingDepth";
import { filterUrl } from "./urlFilter";

function CodeBlock({
  node: _node,
  children,
  ...props
}: ComponentPropsWithoutRef<"pre"> & { node?: unknown }) {
  return (
    <div className="code-wrap">
      <button
        type="button"
        title={markdownText.copyCode}
        onClick={() => copyText(codeBlockText(children))}
      >
        <Copy size={14} />
      </button>
      <pre {...props}>{children}</pre>
    </div>
  );
}

// An address the filter dropped leaves no empty src behind, which would name the page itself.
function Image({
  node: _node,
  src,
  ...props
}: ComponentPropsWithoutRef<"img"> & { node?: unknown }) {
  return <img {...props} src={src === "" ? undefined : src} />;
}

// A link whose address the filter dropped is only its text: an anchor with an
// empty address would reload the page on a click, losing what the composer holds.
function Link({
  node: _node,
  href,
  children,
  ...props
}: ComponentPropsWithoutRef<"a"> & { node?: unknown }) {
  if (href === undefined || href === "") return <>{children}</>;
  return (
    <a {...props} href={href}>
      {children}
    </a>
  );
}

// Deeper than any real answer nests its lists and quotes; an answer nested
// deeper is shown as its text, which costs no more than the text's length.
const MAX_NESTING = 16;

const components: Components = { pre: CodeBlock, img: Image, a: Link };
const remarkPlugins = [remarkGfm];

const Rendered = memo(function Rendered({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={components} urlTransform={filterUrl}>
      {text}
    </Markdown>
  );
});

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

/**
 * An answer rendered as Markdown. Raw HTML is left uninterpreted (the
 * renderer shows it as text), and addresses pass `filterUrl`. Memoised: a
 * finished message is parsed once, not on every piece of the reply below it.
 */
export const MessageContent = memo(function MessageContent({
  content,
  streaming = false,
  fromBlock = 0,
}: MessageContentProps) {
  const flat = useMemo(() => nestingDepth(content) > MAX_NESTING, [content]);
  const blocks = useMemo(() => (flat ? [] : markdownBlocks(content)), [flat, content]);
  if (flat) return <div className="message-content plain">{content}</div>;
  // A written reply stays in its blocks when they show the same, so that its
  // end draws nothing anew; otherwise it is drawn whole once.
  const split = streaming || blocksRenderAlike(blocks);
  return (
    <div className="message-content">
      {split ? (
        blocks
          .slice(fromBlock)
          .map((block, offset) => <Rendered key={fromBlock + offset} text={block} />)
      ) : (
        <Rendered text={content} />
      )}
    </div>
  );
});
