import { cleanup, fireEvent, render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { markdownText } from "../../../strings";
import { codeBlockText } from "./codeBlockText";
import { MessageContent } from "./MessageContent";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const rendered = (content: string) => render(<MessageContent content={content} />).container;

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

it.each([
  ["three thousand dashes", `${"- ".repeat(3000)}x`],
  ["three thousand quote marks", ">".repeat(3000)],
  ["two thousand quotes", `${"> ".repeat(2000)}x`],
  ["indented nesting of 300", indented(300)],
  ["indented nesting of 1,000", indented(1000)],
])("nesting no answer reaches is drawn as its text: %s", (_name, content) => {
  const view = rendered(content);
  const shown = view.querySelector(".message-content.plain");
  expect(shown?.textContent).toBe(content);
  expect(view.querySelector("ul, blockquote")).toBeNull();
});

it("nesting of a real answer stays Markdown", () => {
  const view = rendered(`${indented(6)}\n\n> > 引用里的引用`);
  expect(view.querySelectorAll("ul")).toHaveLength(6);
  expect(view.querySelectorAll("blockquote")).toHaveLength(2);
  expect(view.querySelector(".plain")).toBeNull();
});
