// A paragraph far longer than any a reader writes (one enormous line, or tens
// of thousands of footnote references) laid out in pieces, each a block of its
// own: adding a piece lays out that piece, not the whole paragraph, so the
// paragraph can be drawn a few pieces at a time, from its end. Only the
// newest pieces are always laid out; an earlier one out of view is neither
// laid out nor painted (the stylesheet's content-visibility), and until it
// first comes near the view it takes the height its weight gives, at the
// height per weight measured on the newest pieces.
import type { Nodes, PhrasingContent } from "mdast";
import { createElement } from "react";
import type { ReactNode } from "react";

/** Pieces drawn at a time; as many of the newest are always laid out. */
export const PIECES_AT_A_TIME = 6;
/** What a piece holds at most: characters of text, an element counting as `ELEMENT_WEIGHT`. */
export const PIECE_WEIGHT = 4_000;
/** An element costs the page about as much as this many characters of text. */
const ELEMENT_WEIGHT = 20;
/** Paragraphs up to this are drawn whole, as ever. */
const LONG_PARAGRAPH = 3 * PIECE_WEIGHT;
/** How far back from a piece's end a sentence's or a word's end is looked for. */
const LOOK_BACK = 200;

const BREAK_AFTER = /[。！？；，、.!?;,\s]/;

const weightOf = (child: ReactNode) => (typeof child === "string" ? child.length : ELEMENT_WEIGHT);

/** Where to cut `text` at or before `at`: after a sentence's or a word's end when one is near. */
function cutPoint(text: string, at: number): number {
  for (let i = at; i > at - LOOK_BACK && i > 0; i--) {
    if (BREAK_AFTER.test(text[i - 1])) return i;
  }
  // Never between the halves of a character.
  return /[\uD800-\uDBFF]/.test(text[at - 1]) ? at - 1 : at;
}

/** The pieces of a long paragraph's `children`; null when the paragraph is drawn whole. */
export function paragraphPieces(children: ReactNode[]): ReactNode[] | null {
  let total = 0;
  for (const child of children) {
    total += weightOf(child);
    if (total > LONG_PARAGRAPH) break;
  }
  if (total <= LONG_PARAGRAPH) return null;
  const pieces: { children: ReactNode[]; weight: number }[] = [];
  let piece: ReactNode[] = [];
  let room = PIECE_WEIGHT;
  const close = () => {
    pieces.push({ children: piece, weight: PIECE_WEIGHT - room });
    piece = [];
    room = PIECE_WEIGHT;
  };
  for (const child of children) {
    if (typeof child !== "string") {
      if (room < ELEMENT_WEIGHT) close();
      // Its key, unique in the paragraph, stays unique in the piece.
      piece.push(child);
      room -= ELEMENT_WEIGHT;
      continue;
    }
    let text = child;
    while (text.length > room) {
      const cut = cutPoint(text, room);
      if (cut > 0) piece.push(text.slice(0, cut));
      room -= cut;
      text = text.slice(cut);
      close();
    }
    if (text !== "") {
      piece.push(text);
      room -= text.length;
    }
  }
  if (piece.length > 0) close();
  const newest = pieces.length - PIECES_AT_A_TIME;
  return pieces.map(({ children, weight }, key) =>
    createElement(
      "span",
      {
        key,
        className: key < newest ? "paragraph-piece" : "paragraph-piece newest",
        style: { "--piece-weight": weight },
      },
      children,
    ),
  );
}

/** A piece of a long paragraph's nodes, and what it weighs. */
export interface NodePiece {
  nodes: PhrasingContent[];
  weight: number;
}

/**
 * A footnote reference is drawn as three (its mark, its link and its number),
 * and a raised link costs the page as much as about six plain elements.
 */
const REFERENCE_WEIGHT = 6 * ELEMENT_WEIGHT;

/** A node's text and its elements, weighed as `weightOf` weighs drawn children. */
function nodeWeight(node: PhrasingContent): number {
  if (node.type === "text") return node.value.length;
  let weight = 0;
  const pending: Nodes[] = [node];
  for (let next = pending.pop(); next !== undefined; next = pending.pop()) {
    if (next.type === "text") weight += next.value.length;
    else if (next.type === "footnoteReference") weight += REFERENCE_WEIGHT;
    else weight += ELEMENT_WEIGHT;
    if ("children" in next) for (const child of next.children) pending.push(child);
  }
  return weight;
}

/**
 * A long paragraph's nodes in pieces, a text far longer than a piece cut
 * into several, so that each piece is drawn only when it is shown; null
 * when the paragraph is drawn whole.
 */
export function nodePieces(nodes: readonly PhrasingContent[]): NodePiece[] | null {
  const weights: number[] = [];
  let total = 0;
  for (const node of nodes) {
    const weight = nodeWeight(node);
    weights.push(weight);
    total += weight;
  }
  if (total <= LONG_PARAGRAPH) return null;
  const pieces: NodePiece[] = [];
  let piece: PhrasingContent[] = [];
  let room = PIECE_WEIGHT;
  const close = () => {
    pieces.push({ nodes: piece, weight: PIECE_WEIGHT - room });
    piece = [];
    room = PIECE_WEIGHT;
  };
  nodes.forEach((node, i) => {
    if (node.type !== "text") {
      if (room < weights[i] && piece.length > 0) close();
      piece.push(node);
      room -= weights[i];
      return;
    }
    let text = node.value;
    while (text.length > room) {
      const cut = cutPoint(text, room);
      if (cut > 0) piece.push({ type: "text", value: text.slice(0, cut) });
      room -= cut;
      text = text.slice(cut);
      close();
    }
    if (text !== "") {
      piece.push({ type: "text", value: text });
      room -= text.length;
    }
  });
  if (piece.length > 0) close();
  return pieces;
}

/**
 * Gives the paragraph's earlier pieces their height until they come near
 * the view: each its weight at the height per weight of the heaviest of the
 * newest pieces, which are laid out. Measured once.
 */
export function measurePieces(paragraph: HTMLElement) {
  if (paragraph.style.getPropertyValue("--piece-height-per-weight") !== "") return;
  let heaviest: [Element, number] | null = null;
  for (const piece of paragraph.querySelectorAll<HTMLElement>(":scope > .newest")) {
    const weight = Number(piece.style.getPropertyValue("--piece-weight"));
    if (weight > 0 && (heaviest === null || weight > heaviest[1])) heaviest = [piece, weight];
  }
  if (heaviest === null) return;
  const height = heaviest[0].getBoundingClientRect().height;
  if (height > 0) {
    paragraph.style.setProperty("--piece-height-per-weight", `${height / heaviest[1]}px`);
  }
}
