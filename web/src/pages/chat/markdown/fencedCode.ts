// A block that is one fenced code block needs no parser: its lines are its
// code. Drawing it straight from the text keeps a long block that streams in
// at the cost of its text, piece after piece.
import { closesFence } from "./markdownBlocks";

const OPENING = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const CLOSING = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

export interface FencedCode {
  lang: string | null;
  /** The code as the parser gives it, with its last line break. */
  code: string;
}

/**
 * The code of `block` when the block is one fenced code block, closed on its
 * last line or not yet closed; null when it is anything else, or holds what
 * only the parser reads alike (line ends other than LF, tabs in an indented
 * fence, escapes or entities in the info string).
 */
export function fencedCode(block: string): FencedCode | null {
  if (block.includes("\r")) return null;
  const lines = block.split("\n");
  const opening = OPENING.exec(lines[0]);
  if (opening === null) return null;
  const [, indent, fence, info] = opening;
  if (fence[0] === "`" && info.includes("`")) return null;
  if (/[\\&]/.test(info) || (indent !== "" && block.includes("\t"))) return null;
  let end = lines.length;
  for (let i = 1; i < lines.length; i++) {
    if (closesFence(CLOSING.exec(lines[i])?.[1], fence)) {
      if (i !== lines.length - 1) return null;
      end = i;
    }
  }
  let last = end;
  // Code not yet closed ends at the text's last line break.
  if (end === lines.length && end > 1 && lines[end - 1] === "") last--;
  const body = lines
    .slice(1, last)
    .map((line) => line.slice(Math.min(indent.length, /^ */.exec(line)![0].length)));
  const value = body.join("\n");
  const lang = info.trim().split(/[ \t]/)[0];
  return { lang: lang === "" ? null : lang, code: value === "" ? "" : `${value}\n` };
}
