// Answers in the shapes that once froze the page or overflowed its stack, as
// the built page draws them in headless Chromium (make test builds dist/
// first): each opens as Markdown, the slow ones once the parsing worker has
// them, and the page throws nothing.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { MODEL, startSession } from "../../../../scripts/chatSession.mjs";
import type { ChatSession } from "../../../../scripts/chatSession.mjs";
import { buildDir } from "../../../testing/runtime";

const rows = (n: number) =>
  "| 序号 | 名称 |\n| --- | --- |\n" +
  Array.from({ length: n }, (_, i) => `| ${i} | 第 ${i} 行 |`).join("\n");

// name, answer, what it shows as Markdown, the text at its end.
const SHAPES: [string, string, string, string][] = [
  [
    "emphasis ten thousand deep",
    `${"*".repeat(10_000)}a${"*".repeat(10_000)}`,
    "strong strong",
    "a",
  ],
  ["quotes behind a bare CR", `甲\r${"> ".repeat(3000)}乙`, "blockquote blockquote", "乙"],
  ["dashes three thousand deep", `${"- ".repeat(3000)}x`, "li li", "x"],
  ["a deep footnote", `甲[^1]\n\n[^1]: ${"> ".repeat(3000)}乙`, "section blockquote", "乙"],
  ["a table of 3,000 rows", rows(3000), "tbody tr", "第 2999 行"],
  [
    "a list of 1,000 items with a sub-item each",
    Array.from({ length: 1000 }, (_, i) => `- 第 ${i} 项\n  - 子项 ${i}`).join("\n"),
    "li li",
    "子项 999",
  ],
];

function storedChats() {
  const at = new Date(Date.UTC(2026, 0, 1)).toISOString();
  const chats: Record<string, unknown> = {};
  SHAPES.forEach(([name, answer], n) => {
    chats[`shape${n}`] = {
      id: `shape${n}`,
      title: name,
      model: MODEL.id,
      created_at: at,
      updated_at: at,
      messages: [
        { id: `q${n}`, role: "user", content: name, created_at: at },
        { id: `a${n}`, role: "assistant", content: answer, model: MODEL.id, created_at: at },
      ],
    };
  });
  return JSON.stringify(chats);
}

let session: ChatSession;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  session = await startSession({ buildDir, homeFiles: { "chats.json": storedChats() } });
  page = session.page;
  page.on("pageerror", (error) => errors.push(error.message));
}, 60_000);

afterAll(async () => {
  await session?.close();
});

it.each(SHAPES.map(([name, , marks, end], n) => [name, n, marks, end] as const))(
  "opens as Markdown: %s",
  async (_name, n, marks, end) => {
    errors.length = 0;
    await page.goto(`${session.origin}/c/shape${n}`);
    const answer = page.locator("article.message.assistant .message-content");
    await expect.poll(() => answer.locator(marks).count(), { timeout: 30_000 }).toBeGreaterThan(0);
    await expect.poll(() => answer.locator(".plain-block").count()).toBe(0);
    expect((await answer.textContent())?.includes(end)).toBe(true);
    // Not the message's last resort either.
    expect(await page.locator("article.message.assistant .message-content.plain").count()).toBe(0);
    expect(errors).toEqual([]);
  },
  60_000,
);
