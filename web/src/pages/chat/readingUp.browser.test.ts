// A long conversation of mixed answers read upwards by the wheel in the
// built page, in headless Chromium against the built runtime: each turn of
// the wheel moves what the reader sees by just that turn while earlier
// slices come in above, and every question passes by once, in order.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startSession } from "../../../scripts/chatSession.mjs";
import type { ChatSession } from "../../../scripts/chatSession.mjs";
import { buildDir } from "../../testing/runtime";

const TURNS = 60;
const WHEEL = 600;

/** Answer lengths that vary from a line to more than a slice holds, drawn in blocks. */
const answerLength = (turn: number) =>
  [60, 300, 1200, 120, 2000, 500][turn % 6] * (turn % 20 === 0 ? 6 : 1);

function storedChats(): string {
  const at = (second: number) => new Date(Date.UTC(2026, 0, 1, 10, 0, second)).toISOString();
  const messages = [];
  for (let i = 1; i <= TURNS; i++) {
    messages.push({ id: `q${i}`, role: "user", content: `第 ${i} 个问题`, created_at: at(2 * i) });
    const paragraph = `第 ${i} 个回答的一段话，讲本地模型。`.repeat(4);
    const paragraphs: string[] = [];
    while (paragraphs.join("\n\n").length < answerLength(i)) paragraphs.push(paragraph);
    messages.push({
      id: `a${i}`,
      role: "assistant",
      content: paragraphs.join("\n\n"),
      model: "qwen3-1.7b-q4",
      created_at: at(2 * i + 1),
    });
  }
  const chat = {
    id: "long",
    title: "很长的会话",
    model: "qwen3-1.7b-q4",
    created_at: at(0),
    updated_at: at(2 * TURNS + 1),
    messages,
  };
  return JSON.stringify({ long: chat }, null, 2);
}

let session: ChatSession;
let page: Page;

beforeAll(async () => {
  session = await startSession({ buildDir, homeFiles: { "chats.json": storedChats() } });
  page = session.page;
}, 60_000);

afterAll(async () => {
  await session?.close();
});

interface Reading {
  scrollTop: number;
  drawn: number;
  seen: number[];
}

/** Where the list is, how much is drawn, and the questions in view. */
const reading = () =>
  page.evaluate((): Reading => {
    const list = document.querySelector(".messages")!;
    const view = list.getBoundingClientRect();
    const articles = [...list.querySelectorAll(":scope > article.message")];
    const seen = articles
      .filter((article) => article.classList.contains("user"))
      .filter((article) => {
        const box = article.getBoundingClientRect();
        return box.bottom > view.top && box.top < view.bottom;
      })
      .map((article) => Number(/第 (\d+) 个问题/.exec(article.textContent ?? "")?.[1]));
    return { scrollTop: list.scrollTop, drawn: articles.length, seen };
  });

/** Waits until the list has stopped moving and drawing: longer than it rests before drawing more. */
async function atRest(): Promise<Reading> {
  let last = "";
  let still = 0;
  for (;;) {
    await page.waitForTimeout(150);
    const now = await reading();
    const key = `${now.scrollTop} ${now.drawn}`;
    still = key === last ? still + 1 : 0;
    last = key;
    if (still >= 3) return now;
  }
}

it("reads 60 turns of mixed lengths to the top, each wheel turn moving the view by just that turn", async () => {
  await page.goto(`${session.origin}/`);
  await page.locator(".conversation-main", { hasText: "很长的会话" }).click();
  await page.locator("article.message").first().waitFor();
  let now = await atRest();
  const list = (await page.locator(".messages").boundingBox())!;
  await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);

  const moves: number[] = [];
  // The questions in the order they first came into view.
  const order: number[] = now.seen.toReversed();
  while (now.scrollTop > 0 || now.drawn < 2 * TURNS) {
    if (moves.length > 400) throw new Error("not at the top after 400 turns");
    // What lies under the middle of the view, or first below it: a message,
    // or the block of a long answer, which may gain blocks above it.
    await page.evaluate(() => {
      const list = document.querySelector(".messages")!;
      const view = list.getBoundingClientRect();
      const middle = view.top + view.height / 2;
      const below = (element: Element) => element.getBoundingClientRect().bottom > middle;
      const article = [...list.querySelectorAll(":scope > article.message")].find(below)!;
      const marked = [...article.querySelectorAll(".message-content > *")].find(below) ?? article;
      Object.assign(window, { __marked: { marked, top: marked.getBoundingClientRect().top } });
    });
    await page.mouse.wheel(0, -WHEEL);
    now = await atRest();
    const moved = await page.evaluate(() => {
      const { marked, top } = (window as unknown as { __marked: { marked: Element; top: number } })
        .__marked;
      return marked.isConnected ? marked.getBoundingClientRect().top - top : null;
    });
    moves.push(Math.round(moved ?? Number.NaN));
    for (const question of now.seen.toReversed()) {
      if (!order.includes(question)) order.push(question);
    }
  }
  expect(order).toEqual(Array.from({ length: TURNS }, (_, i) => TURNS - i));
  const off = moves.slice(0, -1).filter((move) => Math.abs(move - WHEEL) > 3);
  expect(off, `${off.length} of ${moves.length} turns`).toEqual([]);
  expect(moves.at(-1)).toBeLessThanOrEqual(WHEEL + 3);
}, 240_000);
