// The tree drawing against the renderer answers were drawn with before it,
// which recursed as deep as the answer nested: for ordinary answers the two
// must draw the same elements and attributes.
import { cleanup, render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, expect, it, vi } from "vitest";
import { CodeBlock } from "./CodeBlock";
import { parseMarkdown } from "./parseMarkdown";
import { DrawnRows, renderTree } from "./renderTree";
import { tableGrowth } from "./tableGrowth";
import { filterUrl } from "./urlFilter";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

interface SlicedTableRows {
  count: number;
  row(at: number): ReactNode;
}

const drawnBefore = (text: string) =>
  render(
    <div>
      <Markdown
        remarkPlugins={[remarkGfm]}
        urlTransform={filterUrl}
        components={{
          pre: ({ children }: { children?: ReactNode }) => <CodeBlock>{children}</CodeBlock>,
        }}
      >
        {text}
      </Markdown>
    </div>,
  ).container.firstElementChild!;

/** `root` without the line breaks the earlier renderer put between elements. */
function withoutLineBreakText(root: Element): Element {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const breaks: Node[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (/^\n+$/.test(node.nodeValue ?? "")) breaks.push(node);
  }
  for (const node of breaks) node.parentNode!.removeChild(node);
  root.normalize();
  return root;
}

const drawnNow = (text: string) =>
  render(<div>{renderTree(parseMarkdown(text))}</div>).container.firstElementChild!;

it.each([
  [
    "headings and inline marks",
    '# 标题\n\n段落 **粗** *斜* ~~删~~ `code` [链接](https://a.b "t") ![图](https://x/y.png)',
  ],
  ["tight lists, nested, numbered from 3", "- a\n- b\n  - c\n\n1. x\n2. y\n\n3) z"],
  ["a loose list", "- a\n\n- b\n\n  para"],
  ["task lists", "- [ ] todo\n- [x] done"],
  ["quotes and breaks", "> quote\n> > nested\n\n---\n\n***"],
  [
    "a table with aligned columns and a short row",
    "| a | b |\n| :- | -: |\n| 1 | 2 |\n| 3 |\n| 4 | 5 | 6 |",
  ],
  ["footnotes", "text[^1] and[^n]\n\n[^1]: note one\n[^n]: note *two*\n\n    more"],
  ["bare addresses", "www.example.com and https://x.y/z?q=1 and a@b.co"],
  ["references", '[ref][r] ![img][i]\n\n[r]: https://r.example "T"\n[i]: data:x'],
  [
    "names defined twice",
    "[a][r] and[^n] and[^m]\n\n[r]: https://one.example\n[r]: https://two.example\n\n[^n]: first\n\n[^n]: second\n\n[^m]: inner",
  ],
  ["hard breaks", "line one  \nline two\\\nthree"],
  ["raw HTML", "<div>raw</div>\n\nand <b>inline</b>"],
  ["entities and escapes", "&amp; &copy; &#x41; \\* \\_"],
  ["fenced and indented code", "```js\nconst a = 1;\n```\n\n    indented\n    code"],
  ["a link whose address is kept and images", "[x](docs/a.md) ![](https://a/b.png)"],
])("draws as the renderer before it: %s", (_name, text) => {
  const before = withoutLineBreakText(drawnBefore(text));
  const now = withoutLineBreakText(drawnNow(text));
  if (!now.isEqualNode(before)) expect(now.innerHTML).toBe(before.innerHTML);
});

it("gives the rows a grown table kept the elements they had, so that only the changed rows are drawn", () => {
  const lines = [
    "| 序号 | 名称 |",
    "| :-- | --: |",
    ...Array.from({ length: 400 }, (_, i) => `| ${i} | 第 ${i} 行 |`),
  ];
  const text = lines.join("\n");
  const tree = parseMarkdown(text);
  const drawnRows = new DrawnRows();
  const bodyRows = (elements: ReactNode[]) => {
    const { count, row } = (elements[0] as ReactElement<SlicedTableRows>).props;
    return Array.from({ length: count }, (_, at) => row(at));
  };
  const first = bodyRows(renderTree(tree, drawnRows));
  const longer = `${text.slice(0, -2)}改 |\n| 400 | 第 400 行 |`;
  const growth = tableGrowth({ text, tree }, longer)!;
  const grown = growth.join(parseMarkdown(growth.tail))!;
  const second = bodyRows(renderTree(grown, drawnRows));
  expect(second).toHaveLength(401);
  second.slice(0, 399).forEach((row, i) => expect(row).toBe(first[i]));
  // The last row changed and one came after it.
  expect(second[399]).not.toBe(first[399]);
  const drawn = render(<div>{renderTree(grown, drawnRows)}</div>).container;
  const fresh = render(<div>{renderTree(parseMarkdown(longer))}</div>).container;
  expect(drawn.innerHTML).toBe(fresh.innerHTML);
  expect(drawn.querySelector("tbody tr:last-child")?.textContent).toBe("400第 400 行");
});

it("makes a long table's rows only as their slices are drawn", async () => {
  // Laid out as a browser would: every cell 60 px wide, every row 30 px high.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    const height = this.tagName === "TBODY" ? this.children.length * 30 : 30;
    return { width: 60, height, top: 0, left: 0, right: 60, bottom: height } as DOMRect;
  });
  const rows = Array.from({ length: 3000 }, (_, i) => `| ${i} | 第 ${i} 行 |`);
  const tree = parseMarkdown(["| 序号 | 名称 |", "| --- | --- |", ...rows].join("\n"));
  const drawnRows = new DrawnRows();
  const made = vi.spyOn(drawnRows, "set");
  const elements = renderTree(tree, drawnRows);
  // The head alone.
  expect(made).toHaveBeenCalledTimes(1);
  const view = render(<div>{elements}</div>).container;
  // The newest slice, which the first frame shows.
  expect(made.mock.calls.length).toBeLessThanOrEqual(1 + 150);
  const bodies = () => view.querySelectorAll(".sliced-table tbody tr");
  await vi.waitFor(() => expect(bodies()).toHaveLength(3000), { timeout: 20_000 });
  expect(made).toHaveBeenCalledTimes(3001);
  expect(bodies()[0].textContent).toBe("0第 0 行");
});
