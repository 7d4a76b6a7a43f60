// The chat page, as built into dist/ (make test builds it first), in headless
// Chromium against the built runtime, which runs the scripted fake engine:
// sending, the reply as it streams, stop, regenerate, and replies that go on
// while the user reads elsewhere.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Chat } from "../../api";
import { chatText } from "../../strings";
import { engineScript, startSession } from "../../../scripts/chatSession.mjs";
import type { ChatSession } from "../../../scripts/chatSession.mjs";
import { buildDir } from "../../testing/runtime";

let session: ChatSession;
let page: Page;

beforeAll(async () => {
  session = await startSession({ buildDir });
  page = session.page;
}, 60_000);

afterAll(async () => {
  await session?.close();
});

beforeEach(async () => {
  await page.goto(`${session.origin}/`);
  await page.locator(".composer-model-button", { hasText: "Qwen3 1.7B" }).waitFor();
});

// The models of this family take a reply without reasoning of its own for
// reasoning; one reasoning piece first keeps the answer an answer.
const answerOf = (pieces: string[], end?: "done" | "hang" | "close") =>
  engineScript({ reasoning: ["嗯"], answer: pieces, end });

const words = (n: number, word = "字") => Array.from({ length: n }, (_, i) => `${word}${i} `);

/** Sends from the composer; from "/" that makes the conversation first. */
async function send(text: string) {
  await page.locator(".composer textarea").fill(text);
  await page.keyboard.press("Enter");
  await page.waitForURL(/\/c\/[0-9a-f]{24}$/);
}

const lastReply = () => page.locator(".message.assistant").last();
const replyText = async () => (await lastReply().locator(".message-content").textContent()) ?? "";
const chatIdOnScreen = () => new URL(page.url()).pathname.replace("/c/", "");
const stopButton = () => page.getByRole("button", { name: chatText.stop });
const sendButton = () => page.getByRole("button", { name: chatText.send });
const stored = (chatId: string) => session.api<Chat>(`/v1/chats/${chatId}`);

describe("sending", () => {
  it("creates the conversation at /, replaces the address in place, and shows the reasoning live, then as 思考过程", async () => {
    session.setAnswer(engineScript({ reasoning: words(40, "想"), answer: ["答案", "是四十二。"] }));
    const historyBefore = await page.evaluate(() => history.length);
    await send("生命的意义？");
    expect(await page.evaluate(() => history.length)).toBe(historyBefore);
    await expect
      .poll(() => page.locator(".message.user .message-content.plain").textContent())
      .toBe("生命的意义？");

    const active = page.locator(".reasoning-block.thinking-active");
    await active.waitFor();
    expect(await active.locator("summary").textContent()).toContain(chatText.reasoningActive);

    await sendButton().waitFor();
    const block = lastReply().locator(".reasoning-block");
    expect(await block.getAttribute("class")).toBe("reasoning-block");
    expect(await block.locator("summary").textContent()).toContain(chatText.reasoningDone);
    expect(await replyText()).toBe("答案是四十二。");
    // The reply on screen is the stored one now.
    const chat = await stored(chatIdOnScreen());
    expect(chat.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(chat.messages[1].thinking).toBe(words(40, "想").join(""));
    expect(await page.locator(".conversation-item.active").count()).toBe(1);
  });

  it("shows an error mid-stream and keeps what streamed", async () => {
    session.setAnswer(answerOf(["半", "句"], "close"));
    await send("断了会怎样？");
    await page.locator(".inline-error").waitFor();
    expect(await page.locator(".inline-error").textContent()).not.toBe("");
    await sendButton().waitFor();
    expect(await replyText()).toBe("半句");
  });

  it("puts the question back when the runtime refuses the send before any answer", async () => {
    session.setAnswer(answerOf(["好"]));
    await send("第一问");
    await expect.poll(replyText).toBe("好");
    const chatId = chatIdOnScreen();
    // The runtime refuses a model that is not in the catalogue before it stores anything.
    await page.route("**/messages", async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      await route.continue({ postData: JSON.stringify({ ...body, model: "no-such-model" }) });
    });
    try {
      await page.locator(".composer textarea").fill("第二问");
      await page.keyboard.press("Enter");
      await page.locator(".inline-error").waitFor();
    } finally {
      await page.unroute("**/messages");
    }
    expect(await page.locator(".composer textarea").inputValue()).toBe("第二问");
    expect(await page.locator(".message").count()).toBe(2);
    expect((await stored(chatId)).messages).toHaveLength(2);
  });
});

describe("a reply in flight", () => {
  it("stops at once, keeps the partial reply and shows no error", async () => {
    session.setAnswer(answerOf(["停", "在", "这里"], "hang"));
    await send("一直说下去");
    await expect.poll(replyText).toBe("停在这里");
    await stopButton().click();
    await sendButton().waitFor({ timeout: 1000 });
    expect(await page.locator(".inline-error").count()).toBe(0);
    expect(await replyText()).toBe("停在这里");
    const chatId = chatIdOnScreen();
    await expect.poll(async () => (await stored(chatId)).messages[1]?.content).toBe("停在这里");
    await page.waitForTimeout(300);
    expect(await replyText()).toBe("停在这里");
    expect(await page.locator(".inline-error").count()).toBe(0);
  });

  it("regenerates in place and never brings the old reply back", async () => {
    session.setAnswer(answerOf(["旧的回答"]));
    await send("再说一遍");
    await expect.poll(replyText).toBe("旧的回答");
    await sendButton().waitFor();
    const chatId = chatIdOnScreen();

    const seen: string[] = [];
    session.setAnswer(answerOf(words(30, "新")));
    await lastReply().hover();
    await page.getByTitle(chatText.regenerate).click();
    // While the new reply streams the old one must not reappear.
    while ((await page.getByRole("button", { name: chatText.stop }).count()) > 0) {
      seen.push((await lastReply().textContent()) ?? "");
      await page.waitForTimeout(20);
    }
    expect(seen.some((text) => text.includes("旧的回答"))).toBe(false);
    expect(await replyText()).toBe(words(30, "新").join("").trim());
    const after = await stored(chatId);
    expect(after.messages.map((m) => m.content)).toEqual(["再说一遍", words(30, "新").join("")]);
    expect(await page.locator(".message").count()).toBe(2);
  });

  it("goes on while another conversation is on screen and shows it grown on return", async () => {
    session.setAnswer(answerOf(["别的会话"]));
    await send("另一个会话");
    await expect.poll(replyText).toBe("别的会话");
    await sendButton().waitFor();

    await page.getByRole("button", { name: "新建会话" }).click();
    await page.waitForURL(`${session.origin}/`);
    // 60 pieces 20 ms apart: a reply of more than a second.
    session.setAnswer(answerOf(words(60)));
    await send("长一点的回答");
    await expect.poll(async () => (await replyText()).length).toBeGreaterThan(0);
    const streaming = chatIdOnScreen();

    await page.locator(".conversation-main").filter({ hasText: "另一个会话" }).click();
    await expect.poll(replyText).toBe("别的会话");
    expect(await sendButton().count()).toBe(1);
    await page.waitForTimeout(200);
    const leftAt = (await stored(streaming)).messages[1]?.content.length ?? 0;

    await page.locator(".conversation-main").filter({ hasText: "长一点的回答" }).click();
    expect(await stopButton().count()).toBe(1);
    await expect.poll(async () => (await replyText()).length).toBeGreaterThan(leftAt);
    await sendButton().waitFor({ timeout: 20_000 });
    expect(await replyText()).toBe(words(60).join("").trim());
  });

  it("streams two conversations at once, each into its own", async () => {
    session.setAnswer(answerOf(words(50, "甲")));
    await send("甲");
    await expect.poll(async () => (await replyText()).length).toBeGreaterThan(0);
    const first = chatIdOnScreen();

    await page.getByRole("button", { name: "新建会话" }).click();
    await page.waitForURL(`${session.origin}/`);
    session.setAnswer(answerOf(words(50, "乙")));
    await send("乙");
    const second = chatIdOnScreen();
    expect(await stopButton().count()).toBe(1);
    await page.locator(".conversation-main").filter({ hasText: "甲" }).click();
    expect(await stopButton().count()).toBe(1);

    await sendButton().waitFor({ timeout: 20_000 });
    expect(await replyText()).toBe(words(50, "甲").join("").trim());
    await page.locator(".conversation-main").filter({ hasText: "乙" }).click();
    await sendButton().waitFor({ timeout: 20_000 });
    expect(await replyText()).toBe(words(50, "乙").join("").trim());
    expect((await stored(first)).messages.map((m) => m.content.trim())).toEqual([
      "甲",
      words(50, "甲").join("").trim(),
    ]);
    expect((await stored(second)).messages[1].content.trim()).toBe(words(50, "乙").join("").trim());
  });

  it("loads a reply that a page before a reload started once, and does not follow it", async () => {
    // Pieces for longer than the runtime's 300 ms between saves, then silence.
    session.setAnswer(answerOf(words(25), "hang"));
    await send("重新加载之前");
    await expect.poll(async () => (await replyText()).length).toBeGreaterThan(40);
    const chatId = chatIdOnScreen();
    try {
      const loads: string[] = [];
      page.on("request", (request) => {
        if (request.method() === "GET" && request.url().endsWith(`/v1/chats/${chatId}`)) {
          loads.push(request.url());
        }
      });
      await page.reload({ waitUntil: "domcontentloaded", timeout: 10_000 });
      const saved = (await stored(chatId)).messages[1].content;
      expect(saved).not.toBe("");
      await expect.poll(replyText).toBe(saved.trim());
      await page.waitForTimeout(1500);
      expect(loads).toHaveLength(1);
      expect(await sendButton().count()).toBe(1);
    } finally {
      await session.api(`/v1/chats/${chatId}/stop`, {});
    }
  });
});

describe("scrolling", () => {
  it("opens a long conversation at its end; scrolling up stops the following until 回到最新消息", async () => {
    session.setAnswer(answerOf(["较早的回答，第二段。"]));
    await send("第 0 问");
    await expect.poll(replyText).toBe("较早的回答，第二段。");
    const chatId = chatIdOnScreen();
    for (let i = 1; i < 15; i++) {
      await session.api(`/v1/chats/${chatId}/messages`, {
        content: `第 ${i} 问`,
        model: "qwen3-1.7b-q4",
        attachments: [],
      });
    }
    const list = page.locator(".messages");
    const distanceToEnd = () =>
      list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await page.reload();
    await expect.poll(() => page.locator(".message").count()).toBe(30);
    await expect.poll(distanceToEnd).toBeLessThan(72);

    session.setAnswer(answerOf(words(80)));
    await send("很长的回答");
    await expect.poll(async () => (await replyText()).length).toBeGreaterThan(20);
    await list.evaluate((el) => el.scrollBy({ top: -400, behavior: "instant" }));
    await page.getByRole("button", { name: chatText.scrollLatest }).waitFor();
    // Messages coming into view take their real heights in place of their
    // estimates, and the browser keeps the view on what it showed: the place
    // counts once that has settled.
    let away = -1;
    for (let settled = false; !settled;) {
      const before = await list.evaluate((el) => el.scrollTop);
      await page.waitForTimeout(150);
      settled = (await list.evaluate((el) => el.scrollTop)) === before;
      away = before;
    }
    await page.waitForTimeout(300);
    expect(await list.evaluate((el) => el.scrollTop)).toBe(away);

    await page.getByRole("button", { name: chatText.scrollLatest }).click();
    await expect.poll(distanceToEnd).toBeLessThan(72);
    expect(await page.getByRole("button", { name: chatText.scrollLatest }).count()).toBe(0);
    await sendButton().waitFor({ timeout: 20_000 });
    await expect.poll(distanceToEnd).toBeLessThan(72);
  });
});
