import { cleanup, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { markdownText } from "../../../strings";
import { BlockParserScope } from "./BlockParserScope";
import { codeBlockText } from "./codeBlockText";
import { MessageContent } from "./MessageContent";
import { MAX_DEPTH } from "./renderTree";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const rendered = (content: string) =>
  render(
    <BlockParserScope>
      <MessageContent content={content} />
    </BlockParserScope>,
  ).container;

it("shows raw HTML as its literal text", () => {
  const view = rendered('前 <script>alert(1)</script> 后 <img src="x" onerror="alert(2)">');
  expect(view.querySelector("script, img")).toBeNull();
  expect(view.textContent).toBe('前 <script>alert(1)</script> 后 <img src="x" onerror="alert(2)">');
});

it("keeps safe and relative addresses and draws a link whose address it dropped as its text", () => {
  const view = rendered(
    "[a](https://example.com) [b](MAILTO:x@y.z) [c](docs/a.md) [d](file:///etc/passwd) " +
      "[e](data:text/html,hi) [*f*](javascript:alert(1)) ![g](data:image/png;base64,AAAA)",
  );
  const hrefs = [...view.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")]);
  expect(hrefs).toEqual([
    ["a", "https://example.com"],
    ["b", "MAILTO:x@y.z"],
    ["c", "docs/a.md"],
  ]);
  expect(view.textContent).toBe("a b c d e f ");
  expect(view.querySelector("em")?.textContent).toBe("f");
  expect(view.querySelector("img")?.getAttribute("src") ?? "").toBe("");
  expect([...view.querySelectorAll("a")].some((a) => a.hasAttribute("target"))).toBe(false);
});

it("renders the GitHub extensions and copies a code block's text exactly, its last line break included", () => {
  const writeText = vi.fn(async () => undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  const view = rendered(
    "| a | b |\n| - | - |\n| 1 | 2 |\n\n~~旧~~\n\n```js\nconst a = 1;\n  return a;\n```\n",
  );
  expect(view.querySelectorAll("table td")).toHaveLength(2);
  expect(view.querySelector("del")?.textContent).toBe("旧");
  const wrap = view.querySelector(".message-content > .code-wrap")!;
  expect(wrap.firstElementChild?.getAttribute("title")).toBe(markdownText.copyCode);
  expect(wrap.lastElementChild?.tagName).toBe("PRE");
  fireEvent.click(wrap.querySelector("button")!);
  expect(writeText).toHaveBeenCalledWith("const a = 1;\n  return a;\n");
});

it("codeBlockText: texts, numbers, lists and elements, and nothing for the rest", () => {
  const nested = createElement("code", null, ["a", 1, createElement("span", null, "b\n")]);
  expect(codeBlockText(nested)).toBe("a1b\n");
  expect(codeBlockText([null, undefined, true, "x"])).toBe("x");
  expect(codeBlockText(7)).toBe("7");
});

const indented = (levels: number) =>
  Array.from({ length: levels }, (_, i) => `${"  ".repeat(i)}- 第 ${i + 1} 层`).join("\n");

/** How deep elements nest under `root`, walked without recursion. */
function elementDepth(root: Element): number {
  let deepest = 0;
  const pending: [Element, number][] = [[root, 0]];
  for (let next = pending.pop(); next !== undefined; next = pending.pop()) {
    const [element, depth] = next;
    deepest = Math.max(deepest, depth);
    for (const child of element.children) pending.push([child, depth + 1]);
  }
  return deepest;
}

const letters = (text: string) => text.replace(/[^甲乙x层0-9]/g, "");

it.each([
  ["two thousand dashes", `${"- ".repeat(2000)}x`, "li"],
  ["three thousand quote marks", `${">".repeat(3000)} x`, "blockquote"],
  ["two thousand quotes", `${"> ".repeat(2000)}x`, "blockquote"],
  ["quotes behind a bare CR", `甲\r${"> ".repeat(2000)}乙`, "blockquote"],
  ["items behind bare CRs", `甲${"\r- ".repeat(1).concat("- ".repeat(2000))}乙`, "li"],
  [
    "a fence opened inside an item, then nesting",
    `- \`\`\`\n  x\n  \`\`\`\n\n${"> ".repeat(2000)}乙`,
    "blockquote",
  ],
  ["a fence whose info holds a backtick, then nesting", `\`\`\` a\`b\n${"- ".repeat(2000)}x`, "li"],
  [
    "empty items with CRLF line ends",
    `${"-\r\n".repeat(1)}${"  ".repeat(0)}${"- ".repeat(2000)}x\r\n`,
    "li",
  ],
  ["a footnote definition nesting deep", `甲[^1]\n\n[^1]: ${"> ".repeat(2000)}乙`, "blockquote"],
  ["emphasis three thousand deep", `${"*".repeat(3000)}x${"*".repeat(3000)}`, "em, strong"],
  ["indented nesting of 200", indented(200), "li"],
])(
  "draws nesting of any depth as Markdown, whole and no deeper than the limit: %s",
  (_name, content, marks) => {
    const view = rendered(content);
    expect(view.querySelector(".plain, .plain-block")).toBeNull();
    expect(view.querySelector(marks)).not.toBeNull();
    // A footnote's label is drawn as its number, where it is referred to.
    expect(letters(view.textContent!)).toBe(letters(content.replace(/^\[\^1\]: /m, "")));
    expect(elementDepth(view)).toBeLessThanOrEqual(MAX_DEPTH + 2);
  },
);

it.each([
  ["indented code holding a line of quote marks", `    ${">".repeat(40)}`, "pre code"],
  ["a thematic break of spaced dashes", "- ".repeat(40).trim(), "hr"],
  [
    "nesting of a real answer",
    `${indented(6)}\n\n> > 引用里的引用`,
    "ul ul ul ul ul ul, blockquote blockquote",
  ],
])("draws an ordinary answer as Markdown: %s", (_name, content, marks) => {
  const view = rendered(content);
  expect(view.querySelector(".plain, .plain-block")).toBeNull();
  expect(view.querySelector(marks)).not.toBeNull();
});

it("draws a long list from its end and the earlier items after it, numbered from its start", async () => {
  const content = Array.from({ length: 1000 }, (_, i) => `${i + 3}. 第 ${i} 项`).join("\n");
  const view = rendered(content);
  const list = view.querySelector("ol")!;
  expect(list.querySelectorAll("li").length).toBeLessThan(1000);
  expect(list.lastElementChild?.textContent).toBe("第 999 项");
  expect(Number(list.getAttribute("start")) + list.children.length).toBe(1003);
  await vi.waitFor(() => expect(list.querySelectorAll("li")).toHaveLength(1000));
  expect(list.getAttribute("start")).toBe("3");
  expect(list.firstElementChild?.textContent).toBe("第 0 项");
});

const HALF_CHARACTER = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

const pieces = (view: HTMLElement) => [
  ...view.querySelectorAll<HTMLElement>(".long-paragraph > .paragraph-piece"),
];

it("draws a very long paragraph in pieces from its end, every character in its place", async () => {
  const content = Array.from(
    { length: 4000 },
    (_, i) => `第 ${i} 句话😀里有**重点**和\`代码\`。`,
  ).join("");
  const view = rendered(content);
  const first = pieces(view);
  expect(first.length).toBeGreaterThan(0);
  expect(first.at(-1)?.textContent?.endsWith("第 3999 句话😀里有重点和代码。")).toBe(true);
  const paragraph = view.querySelector(".long-paragraph")!;
  await vi.waitFor(() => expect(paragraph.textContent?.startsWith("第 0 句话")).toBe(true), {
    timeout: 10_000,
  });
  expect(pieces(view).length).toBeGreaterThan(first.length);
  expect(paragraph.textContent).toBe(content.replace(/\*\*|`/g, ""));
  expect(view.querySelectorAll(".long-paragraph strong")).toHaveLength(4000);
  for (const piece of pieces(view)) {
    // No piece holds half of a character, and none is far over its share.
    expect(piece.textContent).not.toMatch(HALF_CHARACTER);
    expect(piece.textContent!.length).toBeLessThan(5000);
  }
});

it("measures a long paragraph's newest pieces before it draws the earlier ones, which take their height from it", async () => {
  // Laid out as a browser would: 20 px of height per 100 characters.
  const seen: number[] = [];
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    const paragraph = this.closest(".long-paragraph");
    if (paragraph !== null) seen.push(paragraph.querySelectorAll(".paragraph-piece").length);
    const height = ((this.textContent?.length ?? 0) / 100) * 20;
    return { width: 600, height, top: 0, left: 0, right: 600, bottom: height } as DOMRect;
  });
  const content = "本地模型在这台电脑上运行。".repeat(20_000);
  const view = rendered(content);
  const paragraph = view.querySelector<HTMLElement>(".long-paragraph")!;
  await vi.waitFor(() => expect(paragraph.textContent).toBe(content), { timeout: 10_000 });
  const newest = pieces(view).filter((piece) => piece.classList.contains("newest"));
  expect(seen[0]).toBe(newest.length);
  expect(parseFloat(paragraph.style.getPropertyValue("--piece-height-per-weight"))).toBeCloseTo(
    0.2,
  );
});

it("cuts a long paragraph without a place to break between characters, never inside one", async () => {
  const content = `a${"😀".repeat(20_000)}`;
  const view = rendered(content);
  const paragraph = view.querySelector(".long-paragraph")!;
  await vi.waitFor(() => expect(paragraph.textContent).toBe(content), { timeout: 10_000 });
  for (const piece of pieces(view)) expect(piece.textContent).not.toMatch(HALF_CHARACTER);
});

it("draws a paragraph of thousands of footnote references in pieces, numbered in reading order", async () => {
  const content = `${"见[^a]".repeat(1500)}${"又[^b]".repeat(1500)}\n\n[^b]: 乙注\n[^a]: 甲注`;
  const view = rendered(content);
  expect(pieces(view).length).toBeGreaterThan(0);
  await vi.waitFor(() => expect(view.querySelectorAll("sup a")).toHaveLength(3000), {
    timeout: 10_000,
  });
  const references = [...view.querySelectorAll("sup a")];
  expect(references.slice(0, 1500).every((a) => a.textContent === "1")).toBe(true);
  expect(references.slice(1500).every((a) => a.textContent === "2")).toBe(true);
  expect(references[0].getAttribute("href")).toBe("#user-content-fn-a");
  expect(references[0].id).toBe("user-content-fnref-a");
  expect(references[1499].id).toBe("user-content-fnref-a-1500");
  expect(references.at(-1)?.id).toBe("user-content-fnref-b-1500");
  const notes = [...view.querySelectorAll("section.footnotes li")];
  expect(notes.map((note) => [note.id, note.textContent])).toEqual([
    ["user-content-fn-a", "甲注 ↩"],
    ["user-content-fn-b", "乙注 ↩"],
  ]);
  for (const note of notes)
    expect(note.querySelectorAll("a[data-footnote-backref]")).toHaveLength(1);
});

it("draws a long table from its end, the head and each slice of rows a table with the newest rows' columns", async () => {
  // Laid out as a browser would: every cell 60 px wide, every row 30 px high.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    const height = this.tagName === "TBODY" ? this.children.length * 30 : 30;
    return { width: 60, height, top: 0, left: 0, right: 60, bottom: height } as DOMRect;
  });
  const content =
    "| 序号 | 名称 |\n| --- | --- |\n" +
    Array.from({ length: 1000 }, (_, i) => `| ${i} | 第 ${i} 行 |`).join("\n");
  const view = rendered(content);
  const table = () => view.querySelector(".sliced-table")!;
  await vi.waitFor(() => expect(table().querySelectorAll("td")).toHaveLength(2000), {
    timeout: 10_000,
  });
  const [head, ...slices] = table().children;
  expect(head.querySelector("thead")?.textContent).toBe("序号名称");
  expect(slices.map((slice) => slice.querySelectorAll("tr").length)).toEqual([
    ...Array<number>(6).fill(150),
    100,
  ]);
  expect(slices.at(-1)?.className).toBe("table-slice newest");
  const rows = [...table().querySelectorAll("tbody tr")].map((row) => row.textContent);
  expect(rows).toEqual(Array.from({ length: 1000 }, (_, i) => `${i}第 ${i} 行`));
  // Every part has the columns the newest rows were laid out with.
  for (const part of table().querySelectorAll("table")) {
    const widths = [...part.querySelectorAll("col")].map((col) => col.style.width);
    expect(widths).toEqual(["60px", "60px"]);
  }
});

it("widens a long table's columns when rows that come later need more room", async () => {
  // Laid out as a browser lays out a table by its content: a column as wide
  // as its longest text (10 px a character, at least what its <col> asks).
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    const cell = this as HTMLTableCellElement;
    if (this.tagName === "TD" || this.tagName === "TH") {
      const table = cell.closest("table")!;
      const texts = [...table.rows].map((row) => row.cells[cell.cellIndex]?.textContent ?? "");
      const asked = parseFloat(table.querySelectorAll("col")[cell.cellIndex]?.style.width ?? "0");
      const width = Math.max(asked || 0, ...texts.map((text) => text.length * 10));
      return { width, height: 30, top: 0, left: 0, right: width, bottom: 30 } as DOMRect;
    }
    const height = this.tagName === "TBODY" ? this.children.length * 30 : 30;
    return { width: 60, height, top: 0, left: 0, right: 60, bottom: height } as DOMRect;
  });
  const table = (rows: number, last: string) =>
    "| 序号 | 名称 |\n| --- | --- |\n" +
    Array.from({ length: rows }, (_, i) => `| ${i} | ${i === rows - 1 ? last : "短"} |`).join("\n");
  const message = (content: string) => (
    <BlockParserScope>
      <MessageContent content={content} />
    </BlockParserScope>
  );
  const view = render(message(table(400, "短")));
  const widths = () =>
    [...view.container.querySelectorAll(".sliced-table table")].map((part) =>
      [...part.querySelectorAll("col")].map((col) => col.style.width).join(" "),
    );
  const cells = () => view.container.querySelectorAll(".sliced-table td");
  await vi.waitFor(() => expect(cells()).toHaveLength(800), {
    timeout: 10_000,
  });
  expect(new Set(widths())).toEqual(new Set(["30px 20px"]));
  // The stream goes on: the newest row holds a longer name.
  view.rerender(message(table(401, "一个长得多的名称")));
  await vi.waitFor(() => expect(cells()).toHaveLength(802));
  await vi.waitFor(() => expect(new Set(widths())).toEqual(new Set(["30px 80px"])));
});
