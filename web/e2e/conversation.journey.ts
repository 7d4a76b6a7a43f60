// Conversations with the scripted engine, which sends reasoning in a field of
// its own and answers at a pace the journey can watch: the first
// conversation, stop and regenerate, and replies that run on while the user
// is elsewhere.
import { afterAll, expect, test } from "vitest";
import { GEMMA, closePageServer, engineScript, startJourney } from "./journey";
import type { Journey } from "./journey";

afterAll(closePageServer);

// 60 ms between pieces: slow enough to see a reply grow, quick enough to finish.
const PACE = { FAKE_ENGINE_FLUSH_US: "60000" };

function conversationJourney(): Promise<Journey> {
  return startJourney({ engine: "fake", install: [GEMMA.file], runtime: { env: PACE } });
}

/** An answer of `count` short pieces that takes about count × 60 ms. */
function longAnswer(count: number, word = "字"): string {
  return engineScript({ answer: Array.from({ length: count }, (_, i) => `${word}${i} `) });
}

const assistantText = (journey: Journey) =>
  journey.page.locator("article.message.assistant").last().locator(".message-content").innerText();

test("first conversation: reasoning, Markdown, code copy, title, reload", async () => {
  const journey = await conversationJourney();
  try {
    const { page } = journey;
    await journey.browser.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: journey.origin,
    });
    await journey.setScript(
      engineScript({
        reasoning: ["先想", "一想", "用户", "要的", "是", "一张", "表格", "和", "一段", "代码。"],
        answer: [
          "对比如下：\n\n",
          "| 格式 | 体积 |\n| --- | --- |\n",
          "| Q4_K_M | 小 |\n| Q8_0 | 大 |\n\n",
          "启动命令：\n\n",
          "```sh\nllama-server -m model.gguf\n```\n",
        ],
      }),
    );
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.fill("  本地模型   用哪种量化？ ");
    await input.press("Enter");

    // At "/" the first send makes the conversation and the address follows it.
    await page.waitForURL(/\/c\/[^/]+$/);
    const address = page.url();
    await page.locator(".reasoning-block.thinking-active", { hasText: "正在思考" }).waitFor();
    await journey.shot("03-conversation-thinking");
    const reasoning = page.locator(".reasoning-block summary", { hasText: "思考过程" });
    await reasoning.waitFor();
    await page.locator(".code-wrap").waitFor();
    await page.getByRole("button", { name: "发送" }).waitFor();
    const table = page.locator("article.message.assistant table");
    expect(await table.locator("th").allInnerTexts()).toEqual(["格式", "体积"]);
    expect(await table.locator("td").allInnerTexts()).toEqual(["Q4_K_M", "小", "Q8_0", "大"]);

    await page.getByTitle("复制代码").click();
    await expect
      .poll(() => page.evaluate(() => navigator.clipboard.readText()))
      .toBe("llama-server -m model.gguf\n");

    // The runtime titles the conversation from the first question.
    const entry = page.locator(".conversation-item.active .conversation-main");
    await expect.poll(() => entry.innerText()).toContain("本地模型 用哪种量化？");

    await reasoning.click();
    await page
      .locator(".reasoning-content", { hasText: "先想一想用户要的是一张表格和一段代码。" })
      .waitFor();
    await journey.shot("03-conversation-done");

    await page.reload();
    expect(page.url()).toBe(address);
    await page.locator("article.message.user", { hasText: "本地模型   用哪种量化？" }).waitFor();
    await page.locator("article.message.assistant table").waitFor();
    await page.locator(".reasoning-block summary", { hasText: "思考过程" }).waitFor();
    await expect.poll(() => entry.innerText()).toContain("本地模型 用哪种量化？");
    await journey.shot("03-conversation-reloaded");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});

test("stop mid-reply keeps the partial answer; regenerate replaces it", async () => {
  const journey = await conversationJourney();
  try {
    const { page } = journey;
    await journey.setScript(longAnswer(400));
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.fill("写一段很长的话");
    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "字5 " }).waitFor();
    await page.getByRole("button", { name: "停止生成" }).click();
    await page.getByRole("button", { name: "发送" }).waitFor();

    const shown = await assistantText(journey);
    expect(shown).toMatch(/^字0 字1 字2 字3 字4 字5/);
    expect(shown).not.toContain("字399");
    await expect(page.locator(".inline-error").count()).resolves.toBe(0);
    // The runtime kept the partial text it saved; nothing more arrives.
    const id = page.url().split("/c/")[1];
    await new Promise((done) => setTimeout(done, 500));
    const stored = await journey.api<{ messages: { role: string; content: string }[] }>(
      "GET",
      `/v1/chats/${id}`,
    );
    const storedReply = stored.messages.at(-1)!;
    expect(storedReply.role).toBe("assistant");
    expect(storedReply.content.startsWith("字0 字1 字2")).toBe(true);
    expect(storedReply.content).not.toContain("字399");
    await journey.shot("04-stopped");

    await journey.setScript(engineScript({ answer: ["重新", "生成", "的回答"] }));
    await page.locator("article.message.assistant").last().getByTitle("重新生成").click();
    await page.locator("article.message.assistant", { hasText: "重新生成的回答" }).waitFor();
    await page.getByRole("button", { name: "发送" }).waitFor();
    expect(await page.locator("article.message").count()).toBe(2);
    expect(await assistantText(journey)).toBe("重新生成的回答");
    await journey.shot("04-regenerated");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});

test("a reply runs on while the user is elsewhere; two replies at once", async () => {
  const journey = await conversationJourney();
  try {
    const { page } = journey;
    const input = page.locator(".composer textarea");
    const sidebarEntry = (title: string) => page.locator(".conversation-main", { hasText: title });

    await journey.setScript(engineScript({ answer: ["第一个", "回答"] }));
    await page.goto(`${journey.origin}/`);
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.fill("会话甲");
    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "第一个回答" }).waitFor();
    await page.getByRole("button", { name: "发送" }).waitFor();

    // A second conversation with a long reply.
    await journey.setScript(longAnswer(1500, "乙"));
    await page.locator(".new-chat").click();
    await page.waitForURL(`${journey.origin}/`);
    await input.fill("会话乙");
    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "乙3 " }).waitFor();
    const chatB = page.url();

    // Elsewhere: the other conversation, then the settings page.
    await sidebarEntry("会话甲").click();
    await page.locator("article.message.assistant", { hasText: "第一个回答" }).waitFor();
    await page.getByRole("button", { name: "发送" }).waitFor();
    const before = await journey.api<{ messages: { content: string }[] }>(
      "GET",
      `/v1/chats/${chatB.split("/c/")[1]}`,
    );
    const lengthBefore = before.messages.at(-1)!.content.length;
    await page.locator(".sidebar-bottom button", { hasText: "设置" }).click();
    await page.getByRole("heading", { name: "设置", exact: true }).waitFor();
    await new Promise((done) => setTimeout(done, 800));

    // Back: the reply grew meanwhile, is still being written, and still stops.
    await sidebarEntry("会话乙").click();
    await page.waitForURL(chatB);
    await page.getByRole("button", { name: "停止生成" }).waitFor();
    await expect
      .poll(async () => (await assistantText(journey)).length)
      .toBeGreaterThan(lengthBefore + 20);
    await journey.shot("05-came-back-while-running");

    // Meanwhile a second reply in the first conversation.
    await sidebarEntry("会话甲").click();
    await page.locator("article.message.assistant", { hasText: "第一个回答" }).waitFor();
    await input.fill("再问甲");
    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "乙3 " }).waitFor();
    await page.getByRole("button", { name: "停止生成" }).click();
    await page.getByRole("button", { name: "发送" }).waitFor();

    // The one in the second conversation ran on all the while, and stops too.
    await sidebarEntry("会话乙").click();
    await page.waitForURL(chatB);
    const stop = page.getByRole("button", { name: "停止生成" });
    await stop.waitFor();
    await journey.shot("05-two-replies");
    await stop.click();
    await page.getByRole("button", { name: "发送" }).waitFor();
    const stopped = await assistantText(journey);
    expect(stopped).not.toContain("乙1499");
    await new Promise((done) => setTimeout(done, 700));
    expect(await assistantText(journey)).toBe(stopped);
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});
