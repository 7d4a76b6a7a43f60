import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Parsed } from "./blockParser";
import type { ParsedText } from "./tableGrowth";
import { useBlockParser } from "./BlockParserScope";
import { codeElement } from "./CodeBlock";
import { fencedCode } from "./fencedCode";
import { measurePieces, paragraphPieces, PIECES_AT_A_TIME } from "./paragraphPieces";
import { SlicedContainer } from "./SlicedContainer";
import { DrawnRows, renderTree } from "./renderTree";

export interface PlaceKeeper {
  /** Notes where the reader is, before a block changes its size. */
  note(): void;
  /** Puts the reader back there once the block has its new size. */
  restore(): void;
}

const parsedText = (drawn: { text: string; parsed: Parsed } | null): ParsedText | undefined =>
  drawn?.parsed ? { text: drawn.text, tree: drawn.parsed } : undefined;

/** How much of a block's text shows while the parser has it. */
const WAITING_TEXT = 12_000;

/** The end of `text`, from a line's start when one is near, never inside a character. */
function endOf(text: string): string {
  if (text.length <= WAITING_TEXT) return text;
  let start = text.length - WAITING_TEXT;
  const line = text.indexOf("\n", start);
  if (line !== -1 && line - start < WAITING_TEXT / 4) start = line + 1;
  else if (/[\uDC00-\uDFFF]/.test(text[start])) start++;
  return text.slice(start);
}

/** A block shown as its text: a very long one in pieces, from its end, as a long paragraph is. */
function PlainBlock({ text }: { text: string }) {
  const pieces = useMemo(() => paragraphPieces([text]), [text]);
  if (pieces === null) return <div className="plain-block">{text}</div>;
  return (
    <SlicedContainer
      type="div"
      props={{ className: "plain-block long-paragraph" }}
      items={pieces}
      slice={PIECES_AT_A_TIME}
      onDrawn={measurePieces}
    />
  );
}

/**
 * Draws its text as Markdown once the parser has it. Until then it shows
 * what it showed for its text before (a block that grows while a reply
 * streams keeps its form), or, the first time, the text itself.
 */
function ParsedBlock({ text, place }: { text: string; place: PlaceKeeper }) {
  const [arrived, setArrived] = useState(0);
  const parser = useBlockParser();
  // What it drew last: a table that grew by rows is read from there.
  const shown = useRef<{ text: string; parsed: Parsed } | null>(null);
  // What the worker has of this block. Not given up when the block grows:
  // what it returns is drawn, and the block grows on from there.
  const asked = useRef<{ text: string; before?: ParsedText; cancel(): void } | null>(null);
  if (asked.current !== null) {
    const { text: earlier, before } = asked.current;
    const parsedEarlier = parser.parsedNow(earlier, before);
    if (parsedEarlier !== undefined) {
      asked.current = null;
      shown.current = { text: earlier, parsed: parsedEarlier };
    }
  }
  const before = parsedText(shown.current);
  const known = parser.parsedNow(text, before);
  if (known !== undefined) shown.current = { text, parsed: known };
  const parsed = shown.current?.parsed;
  const waiting = known === undefined;
  useEffect(() => {
    if (!waiting || asked.current !== null) return;
    const cancel = parser.request(
      text,
      () => {
        place.note();
        setArrived((count) => count + 1);
      },
      before,
    );
    asked.current = { text, before, cancel };
    // `before` goes with `text`: what this render read it from.
  }, [parser, text, waiting, place, arrived]);
  useEffect(
    () => () => {
      asked.current?.cancel();
      asked.current = null;
    },
    [],
  );
  useLayoutEffect(() => {
    if (arrived > 0) place.restore();
  }, [arrived, place]);
  // The rows drawn before, kept by their nodes: rows a table keeps are not drawn again.
  const [drawnRows] = useState(() => new DrawnRows());
  const elements = useMemo(
    () => (parsed ? renderTree(parsed, drawnRows) : null),
    [parsed, drawnRows],
  );
  if (elements !== null) return <>{elements}</>;
  // Waiting for the parser, a long block shows its end: what the reader
  // sees first, at a small part of the cost of laying the whole text out.
  if (waiting) return <div className="plain-block">{endOf(text)}</div>;
  return <PlainBlock text={text} />;
}

/**
 * One top-level block of an answer. Memoised: while a reply streams, only
 * its last block is drawn again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({
  text,
  place,
}: {
  text: string;
  place: PlaceKeeper;
}) {
  const code = useMemo(() => fencedCode(text), [text]);
  if (code !== null) return codeElement(code.code, code.lang);
  return <ParsedBlock text={text} place={place} />;
});
