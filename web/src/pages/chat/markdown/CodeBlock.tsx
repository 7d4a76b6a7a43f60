import { Copy } from "lucide-react";
import type { ReactNode } from "react";
import { markdownText } from "../../../strings";
import { copyText } from "../copyText";
import { codeBlockText } from "./codeBlockText";

/** A code block's `pre`, after a button that copies its text. */
export function CodeBlock({ children }: { children: ReactNode }) {
  return (
    <div className="code-wrap">
      <button
        type="button"
        title={markdownText.copyCode}
        onClick={() => copyText(codeBlockText(children))}
      >
        <Copy size={14} />
      </button>
      <pre>{children}</pre>
    </div>
  );
}

/** The code of a block, with the class that names its language as the info string gives it. */
export function codeElement(text: string, lang: string | null | undefined, key?: number) {
  return (
    <CodeBlock key={key}>
      <code className={lang ? `language-${lang}` : undefined}>{text}</code>
    </CodeBlock>
  );
}
