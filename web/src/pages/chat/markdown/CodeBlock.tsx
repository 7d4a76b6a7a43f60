import { Copy } from "lucide-react";
import { memo } from "react";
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

/** Lines of code laid out as one piece: a long block that grows lays out its last piece only. */
const PIECE_LINES = 100;

const CodePiece = memo(function CodePiece({ text }: { text: string }) {
  return <span className="code-piece">{text}</span>;
});

function codePieces(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    for (let line = 0; line < PIECE_LINES && end !== -1 && end < text.length; line++) {
      end = text.indexOf("\n", end);
      if (end !== -1) end++;
    }
    if (end === -1 || end >= text.length) end = text.length;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

/** The code of a block, with the class that names its language as the info string gives it. */
export function codeElement(text: string, lang: string | null | undefined, key?: number) {
  const pieces = codePieces(text);
  return (
    <CodeBlock key={key}>
      <code className={lang ? `language-${lang}` : undefined}>
        {pieces.length <= 1 ? text : pieces.map((piece, i) => <CodePiece key={i} text={piece} />)}
      </code>
    </CodeBlock>
  );
}
