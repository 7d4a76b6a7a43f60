import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { BlockParserScope } from "./BlockParserScope";
import { flattenTree, partOf } from "./flatTree";
import type { ParseRequest } from "./markdown.worker";
import { MessageContent } from "./MessageContent";
import { parseMarkdown } from "./parseMarkdown";

/** A worker that parses what it is given when the test says so, and sends the tree in parts. */
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  asked: ParseRequest[] = [];
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(request: ParseRequest) {
    this.asked.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  answer({ failed = false } = {}) {
    for (const { id, text } of this.asked.splice(0)) {
      if (failed) {
        this.onmessage?.({ data: { id, flat: null, done: true } });
        continue;
      }
      // In a few replies, as the worker sends a big tree.
      const flat = flattenTree(parseMarkdown(text));
      for (let start = 0; start < flat.nodes.length; start += 3) {
        const done = start + 3 >= flat.nodes.length;
        this.onmessage?.({ data: { id, flat: partOf(flat, start, start + 3), done } });
      }
    }
  }
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  FakeWorker.made = [];
});

// Long enough to be parsed in the worker.
const slow = `**粗** ${"本地模型在这台电脑上运行。".repeat(500)}`;

const drawn = (key: string) => (
  <BlockParserScope key={key}>
    <MessageContent content={slow} />
  </BlockParserScope>
);

it("each chat page has a parser of its own, whose worker ends with the page", () => {
  vi.stubGlobal("Worker", FakeWorker);
  const view = render(drawn("first"));
  const [first] = FakeWorker.made;
  expect(first.asked).toHaveLength(1);
  act(() => first.answer());
  expect(view.container.querySelector("strong")?.textContent).toBe("粗");

  // A page drawn anew parses anew: nothing of the earlier one lives on.
  view.rerender(drawn("second"));
  expect(first.terminated).toBe(true);
  expect(FakeWorker.made).toHaveLength(2);
  const second = FakeWorker.made[1];
  expect(second.asked).toHaveLength(1);
  act(() => second.answer());
  expect(view.container.querySelector("strong")?.textContent).toBe("粗");

  view.unmount();
  expect(second.terminated).toBe(true);
});

it("shows a very long block the parser failed on as its text, in pieces from its end", async () => {
  vi.stubGlobal("Worker", FakeWorker);
  const content = "word *a* ".repeat(20_000);
  const view = render(
    <BlockParserScope>
      <MessageContent content={content} />
    </BlockParserScope>,
  );
  act(() => FakeWorker.made[0].answer({ failed: true }));
  const block = view.container.querySelector(".plain-block")!;
  const pieces = () => block.querySelectorAll(":scope > .paragraph-piece");
  const first = pieces().length;
  expect(first).toBeGreaterThan(0);
  expect(block.textContent!.length).toBeLessThan(content.length);
  expect(content.endsWith(block.textContent!)).toBe(true);
  await vi.waitFor(() => expect(block.textContent).toBe(content), { timeout: 10_000 });
  expect(pieces().length).toBeGreaterThan(first);
});

it("reads a table that grows while a reply streams by its changed rows, in the worker when they are many", async () => {
  vi.stubGlobal("Worker", FakeWorker);
  const head = "| 序号 | 名称 |\n| --- | --- |";
  const table = (rows: number) =>
    [head, ...Array.from({ length: rows }, (_, i) => `| ${i} | 第 ${i} 行 |`)].join("\n");
  const streamed = (content: string) => (
    <BlockParserScope>
      <MessageContent content={content} streaming />
    </BlockParserScope>
  );
  const lastRow = () => [...view.container.querySelectorAll("tbody tr")].at(-1)?.textContent;
  const view = render(streamed(table(300)));
  const [worker] = FakeWorker.made;
  expect(worker.asked.map(({ text }) => text)).toEqual([table(300)]);
  act(() => worker.answer());
  expect(lastRow()).toBe("299第 299 行");

  // A row more is read at once, without the worker.
  view.rerender(streamed(table(301)));
  expect(worker.asked).toHaveLength(0);
  expect(lastRow()).toBe("300第 300 行");

  // Many rows more go to the worker, under the head, without the rows kept.
  view.rerender(streamed(table(400)));
  expect(worker.asked.map(({ text }) => text)).toEqual([
    `${head}\n${table(400).split("\n").slice(302).join("\n")}`,
  ]);
  // The reply goes on meanwhile: the rows asked for are drawn when they come, then the newest.
  view.rerender(streamed(table(401)));
  expect(worker.asked).toHaveLength(1);
  expect(lastRow()).toBe("300第 300 行");
  act(() => worker.answer());
  expect(lastRow()).toBe("400第 400 行");
  const rows = () => [...view.container.querySelectorAll("tbody tr")].map((row) => row.textContent);
  await vi.waitFor(() =>
    expect(rows()).toEqual(Array.from({ length: 401 }, (_, i) => `${i}第 ${i} 行`)),
  );
});
