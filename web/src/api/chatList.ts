// The list of every conversation with all its messages, parsed conversation by
// conversation while the rest of the body is still on its way: tens of
// megabytes in a long-used store, and only the last piece's parse is left
// once the last byte has come. An answer of any other form is parsed whole.
import type { Chat } from "./types";

// Blanks as JSON counts them, not every white space of the regular expressions.
const LIST_START = /^[ \t\n\r]*\{[ \t\n\r]*"chats"[ \t\n\r]*:[ \t\n\r]*\[/;
const LIST_END = /^[ \t\n\r]*\}[ \t\n\r]*$/;
// Enough characters to tell whether the body opens as LIST_START does.
const START_WINDOW = 64;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

const isJSONSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

/** Whether the quote at `at` closes its string: no odd run of backslashes before it. */
function closesString(text: string, at: number): boolean {
  let backslashes = 0;
  for (let i = at - 1; i >= 0 && text.charCodeAt(i) === BACKSLASH; i--) backslashes++;
  return backslashes % 2 === 0;
}

/**
 * Splits the list's elements out of the text as it grows. Gives up (`failed`)
 * on anything but objects separated by commas; the caller then parses the
 * whole text, which gives the right value or the parser's own error.
 */
class ListSplitter {
  readonly chats: Chat[] = [];
  failed = false;
  private started = false;
  private ended = false;
  private text = "";
  // Where scanning resumes, where the element being read starts (-1: none),
  // its nesting depth, whether the scan is inside a string, and what may come
  // between elements: "first" after "[", "next" after an element, "element"
  // after a comma.
  private at = 0;
  private elementStart = -1;
  private depth = 0;
  private inString = false;
  private between: "first" | "next" | "element" = "first";

  push(piece: string): void {
    if (this.failed) return;
    this.text += piece;
    if (!this.started) {
      const opening = LIST_START.exec(this.text);
      if (opening === null) {
        if (this.text.length >= START_WINDOW) this.failed = true;
        return;
      }
      this.started = true;
      this.text = this.text.slice(opening[0].length);
    }
    if (this.ended) return;
    this.scan();
    // Keep only what is still to be parsed.
    const keep = this.elementStart === -1 ? this.at : this.elementStart;
    if (keep > 0) {
      this.text = this.text.slice(keep);
      this.at -= keep;
      if (this.elementStart !== -1) this.elementStart = 0;
    }
  }

  /** The list when the whole text was one, else null. */
  finish(): Chat[] | null {
    if (this.failed || !this.ended || !LIST_END.test(this.text.slice(this.at))) return null;
    return this.chats;
  }

  private scan(): void {
    const text = this.text;
    let i = this.at;
    while (i < text.length) {
      if (this.inString) {
        const quote = text.indexOf('"', i);
        if (quote === -1) {
          i = text.length;
          break;
        }
        i = quote + 1;
        if (closesString(text, quote)) this.inString = false;
        continue;
      }
      const c = text.charCodeAt(i);
      i++;
      if (this.elementStart === -1) {
        if (isJSONSpace(c)) continue;
        if (c === OPEN_BRACE && this.between !== "next") {
          this.elementStart = i - 1;
          this.depth = 1;
        } else if (c === COMMA && this.between === "next") {
          this.between = "element";
        } else if (c === CLOSE_BRACKET && this.between !== "element") {
          this.ended = true;
          break;
        } else {
          this.failed = true;
          return;
        }
        continue;
      }
      if (c === QUOTE) this.inString = true;
      else if (c === OPEN_BRACE || c === OPEN_BRACKET) this.depth++;
      else if ((c === CLOSE_BRACE || c === CLOSE_BRACKET) && --this.depth === 0) {
        try {
          this.chats.push(JSON.parse(text.slice(this.elementStart, i)) as Chat);
        } catch {
          this.failed = true;
          return;
        }
        this.elementStart = -1;
        this.between = "next";
      }
    }
    this.at = i;
  }
}

/**
 * The answer's `chats`, as `response.json()` followed by reading `chats`
 * would give it: an empty list when the key is absent or null.
 */
export async function readChatList(response: Response): Promise<Chat[]> {
  const body = response.body;
  if (body === null) return listOf(await response.json());
  // Streaming mode holds back a character split between two pieces; like
  // `json()`, a leading byte-order mark goes and bad bytes read as U+FFFD.
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  const splitter = new ListSplitter();
  const reader = body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    const piece = done ? decoder.decode() : decoder.decode(value, { stream: true });
    pieces.push(piece);
    splitter.push(piece);
    if (done) break;
  }
  return splitter.finish() ?? listOf(JSON.parse(pieces.join("")));
}

function listOf(answer: unknown): Chat[] {
  return (answer as { chats?: Chat[] | null }).chats ?? [];
}
