// A long conversation in the desktop window, read as a user reads it: opened
// at its newest message and read upwards with the wheel to its first
// question, every turn passing by once and in order while the earlier ones
// are drawn above; and the way back down to the latest message, taken after
// an answer grew out of sight, ending at that answer's end.
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { binary } from "../../src/testing/runtime";
import { QWEN3, engineScript } from "../journey";
import { eventually, makeDesktop } from "./desktopProgram";
import type { Desktop } from "./desktopProgram";
import type { PageInspector } from "./pageInspector";

const TURNS = 50;
const ANSWER_LENGTH = 760;
const NOTCHES = 6;
const FIRST = { width: 1180, height: 780 };
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** A conversation of `turns` questions, each answered in about `length` characters. */
function longChat(turns: number, length: number) {
  const at = (second: number) => new Date(Date.UTC(2026, 0, 1, 10, 0, second)).toISOString();
  const messages = [];
  for (let i = 1; i <= turns; i++) {
    messages.push({ id: `q${i}`, role: "user", content: `第 ${i} 个问题`, created_at: at(2 * i) });
    const sentence = `第 ${i} 个回答：本地模型在这台电脑上回答问题，数据不离开本机。`;
    const paragraphs: string[] = [];
    while (paragraphs.join("\n\n").length < length) paragraphs.push(sentence.repeat(3));
    messages.push({
      id: `a${i}`,
      role: "assistant",
      content: paragraphs.join("\n\n"),
      model: QWEN3.id,
      created_at: at(2 * i + 1),
    });
  }
  const chat = {
    id: "long",
    title: "很长的会话",
    model: QWEN3.id,
    created_at: at(0),
    updated_at: at(2 * turns + 1),
    messages,
  };
  return JSON.stringify({ long: chat }, null, 2);
}

interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const centre = (rect: Rect): [number, number] => [
  Math.round((rect.left + rect.right) / 2),
  Math.round((rect.top + rect.bottom) / 2),
];

const rectOf = (selector: string) => `(() => {
  const element = document.querySelector(${JSON.stringify(selector)});
  if (element === null) return null;
  const r = element.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
})()`;

interface Reading {
  scrollTop: number;
  drawn: number;
  /** The numbers of the questions in view, top to bottom. */
  seen: number[];
}

// Installs in the page what a step of reading looks at: what lies under the
// middle of the list (or first below it), a message or a block of a long
// answer, and where it lies; and the questions in view.
const READER = `(() => {
  const list = document.querySelector(".messages");
  const articles = () => [...list.querySelectorAll(":scope > article.message")];
  let marked = null;
  window.__reader = {
    mark() {
      const view = list.getBoundingClientRect();
      const middle = view.top + view.height / 2;
      const below = (element) => element.getBoundingClientRect().bottom > middle;
      const article = articles().find(below);
      const block = article && [...article.querySelectorAll(".message-content > *")].find(below);
      const element = block ?? article;
      marked = element ? { element, top: element.getBoundingClientRect().top } : null;
    },
    moved() {
      return marked === null || !marked.element.isConnected
        ? null
        : marked.element.getBoundingClientRect().top - marked.top;
    },
    state() {
      const view = list.getBoundingClientRect();
      const seen = articles()
        .filter((article) => article.classList.contains("user"))
        .filter((article) => {
          const box = article.getBoundingClientRect();
          return box.bottom > view.top && box.top < view.bottom;
        })
        .map((article) => Number(/第 (\\d+) 个问题/.exec(article.textContent)?.[1]));
      return { scrollTop: list.scrollTop, drawn: articles().length, seen };
    },
  };
  return true;
})()`;

/** Waits until the list has stopped moving and drawing: longer than it rests before drawing more. */
async function atRest(page: PageInspector): Promise<Reading> {
  let last = "";
  let still = 0;
  for (;;) {
    await pause(150);
    const reading = await page.evaluate<Reading>("__reader.state()");
    const now = `${reading.scrollTop} ${reading.drawn}`;
    still = now === last ? still + 1 : 0;
    last = now;
    if (still >= 3) return reading;
  }
}

async function startDrawn(desktop: Desktop, env: Record<string, string> = {}) {
  const program = await desktop.start(env, { inspect: true });
  const runtime = await program.runtime();
  await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
  const page = await program.page();
  await eventually("the page drawn", async () => ((await program.drawn()) ? true : undefined));
  await program.resize(FIRST.width, FIRST.height);
  await pause(800);
  return { program, runtime, page };
}

let desktop: Desktop;
beforeAll(async () => {
  desktop = await makeDesktop();
});
afterAll(() => desktop.remove());

test("a conversation of 50 turns read upwards to its first question, every turn once and in order", async () => {
  await writeFile(join(desktop.home, "chats.json"), longChat(TURNS, ANSWER_LENGTH));
  const { program, page } = await startDrawn(desktop);
  try {
    const entry = await eventually("the conversation in the list", () =>
      page.evaluate<Rect | null>(rectOf(".conversation-main")).then((rect) => rect ?? undefined),
    );
    await program.click(...centre(entry));
    await eventually("the conversation open", () =>
      page.evaluate<boolean>(`document.querySelector("article.message") !== null || undefined`),
    );
    await page.evaluate(READER);
    let reading = await atRest(page);
    expect(reading.drawn).toBeLessThan(2 * TURNS);
    await program.shot("desktop-long-conversation-opened");
    const list = (await page.evaluate<Rect>(rectOf(".messages")))!;

    const moves: number[] = [];
    // The questions in the order they first came into view.
    const order: number[] = reading.seen.toReversed();
    for (let step = 0; reading.scrollTop > 0 || reading.drawn < 2 * TURNS; step++) {
      if (step > 120) throw new Error(`not at the top after ${step} steps`);
      await page.evaluate("__reader.mark()");
      await program.wheel(...centre(list), -NOTCHES);
      reading = await atRest(page);
      const moved = await page.evaluate<number | null>("__reader.moved()");
      if (moved === null) throw new Error(`step ${step}: the message under the middle went away`);
      moves.push(Math.round(moved));
      for (const question of reading.seen.toReversed()) {
        if (!order.includes(question)) order.push(question);
      }
    }
    await program.shot("desktop-long-conversation-top");
    // Every question passed by once, from the newest to the first.
    expect(order).toEqual(Array.from({ length: TURNS }, (_, i) => TURNS - i));
    // Each turn of the wheel moved what the reader sees by the same amount,
    // the last one by what was left up to the top.
    const wheel = moves[0];
    expect(wheel).toBeGreaterThan(100);
    const off = moves.slice(0, -1).filter((move) => Math.abs(move - wheel) > 3);
    expect(off, `moves: ${moves.join(" ")}`).toEqual([]);
    expect(moves.at(-1)).toBeLessThanOrEqual(wheel + 3);
  } finally {
    await program.kill();
  }
});

test("the way back to the latest message ends at the end of an answer that grew out of sight", async () => {
  // The scripted engine answers; for it, a model file is there when it exists.
  await mkdir(join(desktop.home, "models"), { recursive: true });
  await writeFile(join(desktop.home, "models", QWEN3.file), "");
  const script = join(desktop.root, "engine-script");
  const lines = Array.from({ length: 60 }, (_, line) => `第 ${line + 1} 行：本地回答。\n\n`);
  await writeFile(
    script,
    engineScript({ reasoning: ["嗯"], answer: [...lines, "回答到此结束。"] }),
  );
  // Earlier turns above, for the reader to go up to, far from the answer.
  await writeFile(join(desktop.home, "chats.json"), longChat(10, ANSWER_LENGTH));
  const { program, runtime, page } = await startDrawn(desktop, {
    KESTO_LLAMA_SERVER: binary("kesto-fake-llama-server"),
    FAKE_ENGINE_SCRIPT: script,
    FAKE_ENGINE_FLUSH_US: "100000",
  });
  try {
    const entry = await eventually("the conversation in the list", () =>
      page.evaluate<Rect | null>(rectOf(".conversation-main")).then((rect) => rect ?? undefined),
    );
    await program.click(...centre(entry));
    await pause(1000);
    const composer = (await page.evaluate<Rect>(rectOf(".composer textarea")))!;
    await program.click(...centre(composer));
    await program.type("写一篇长回答");
    await program.key("Return");
    await pause(2500);
    // Far up while the answer is written: it goes on growing below, out of sight.
    const list = (await page.evaluate<Rect>(rectOf(".messages")))!;
    await program.wheel(...centre(list), -30);
    await eventually(
      "the answer stored",
      async () => {
        const chat = await runtime.call<{ messages: { content: string }[] }>(
          "GET",
          "/v1/chats/long",
        );
        return chat.messages.at(-1)?.content.endsWith("回答到此结束。") ? true : undefined;
      },
      60_000,
    );
    await eventually("the send button back", () =>
      page.evaluate<boolean>(`document.querySelector(".send-button.stop") === null || undefined`),
    );
    await pause(1000);
    const latest = await page.evaluate<Rect | null>(rectOf(".scroll-latest-button"));
    expect(latest, "回到最新消息 shown").not.toBeNull();
    await program.click(...centre(latest!));
    await pause(2500);
    await program.shot("desktop-long-conversation-back-to-latest");
    const end = await page.evaluate<{ gap: number; endInView: boolean; button: boolean }>(`(() => {
      const list = document.querySelector(".messages");
      const view = list.getBoundingClientRect();
      const last = [...list.querySelectorAll(".message-content > p")].at(-1).getBoundingClientRect();
      return {
        gap: list.scrollHeight - list.scrollTop - list.clientHeight,
        endInView: last.top >= view.top && last.bottom <= view.bottom,
        button: document.querySelector(".scroll-latest-button") !== null,
      };
    })()`);
    expect(end).toEqual({ gap: expect.any(Number), endInView: true, button: false });
    expect(end.gap).toBeLessThan(2);
  } finally {
    await program.kill();
  }
});
