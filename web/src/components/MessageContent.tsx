import { Copy } from "lucide-react";
import { memo } from "react";
import type { ComponentPropsWithoutRef } from "react";
import Markdown from "react-markdown";
import type { Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { markdownText } from "../strings";
import { codeBlockText } from "./codeBlockText";
import { copyText } from "./copyText";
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

const components: Components = { pre: CodeBlock, img: Image };
const remarkPlugins = [remarkGfm];

/**
 * An answer rendered as Markdown. Raw HTML is left uninterpreted (the
 * renderer shows it as text), and addresses pass `filterUrl`. Memoised: a
 * finished message is parsed once, not on every piece of the reply below it.
 */
export const MessageContent = memo(function MessageContent({ content }: { content: string }) {
  return (
    <div className="message-content">
      <Markdown remarkPlugins={remarkPlugins} components={components} urlTransform={filterUrl}>
        {content}
      </Markdown>
    </div>
  );
});
