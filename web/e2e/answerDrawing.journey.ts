// Answers the page must draw whatever a model writes: one nested three
// thousand deep is drawn as Markdown, and the conversation that stores it
// opens again after a reload.
import { afterAll, expect, test } from "vitest";
import { runtimeHeaders } from "../src/api/headers";
import { GEMMA, closePageServer, engineScript, startJourney } from "./journey";
import type { Journey } from "./journey";

afterAll(closePageServer);

test("an answer nested three thousand deep is drawn as Markdown, before and after a reload", async () => {
  const deep = `${"- ".repeat(3000)}x`;
  const journey = await startJourney({
    engine: "fake",
    install: [GEMMA.file],
    script: engineScript({ answer: [deep] }),
  });
  try {
    const { page } = journey;
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.fill("列一个很深的清单");
    await input.press("Enter");
    await page.waitForURL(/\/c\/[^/]+$/);
    const reply = page.locator("article.message.assistant .message-content");
    const drawn = async () =>
      (await reply.locator("li li").count()) > 0 && (await reply.textContent()) === "x";
    await page.getByRole("button", { name: "发送" }).waitFor();
    await expect.poll(drawn, { timeout: 30_000 }).toBe(true);

    await page.reload();
    await expect.poll(drawn, { timeout: 30_000 }).toBe(true);
    await page.locator("article.message.user", { hasText: "列一个很深的清单" }).waitFor();

    // The rest of the page works: the next answer is Markdown again.
    await journey.setScript(engineScript({ answer: ["**好的**"] }));
    await input.fill("再答一次");
    await input.press("Enter");
    await page.locator("article.message.assistant strong", { hasText: "好的" }).waitFor();
    await journey.shot("answer-nested-deep");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});

test("a long conversation opens at its newest answer and draws the earlier ones on the way up", async () => {
  const journey = await startJourney({ engine: "fake", install: [GEMMA.file] });
  try {
    const { page } = journey;
    const answers = 20;
    // Answers of about 10,000 characters: each is more than the first slice drawn.
    const answer = (i: number) =>
      `${`第 ${i} 个回答的一段话，讲本地模型。\n\n`.repeat(500)}第 ${i} 个回答到此结束。`;
    const chat = await journey.api<{ id: string }>("POST", "/v1/chats", { model: GEMMA.id });
    for (let i = 1; i <= answers; i++) {
      await journey.setScript(engineScript({ answer: [answer(i)] }));
      await send(journey, chat.id, `第 ${i} 个问题`);
    }

    await page.goto(`${journey.origin}/`);
    await page.locator(".conversation-main", { hasText: "第 1 个问题" }).click();
    const newestEnd = page.locator("article.message.assistant p", {
      hasText: `第 ${answers} 个回答到此结束。`,
    });
    await expect.poll(() => newestEnd.isVisible()).toBe(true);
    await expect.poll(() => newestEnd.evaluate(inView)).toBe(true);
    const drawn = page.locator("article.message");
    expect(await drawn.count()).toBeLessThan(2 * answers);
    await journey.shot("long-conversation-opened");

    // Going up to the top, the earlier messages come in, in their order; the
    // list draws each slice once it is at rest, after each smooth scroll.
    await expect
      .poll(
        async () => {
          await page.locator(".messages").evaluate((list) => list.scrollBy(0, -100_000));
          return drawn.count();
        },
        { timeout: 120_000 },
      )
      .toBe(2 * answers);
    await page.locator(".messages").evaluate((list) => list.scrollTo(0, 0));
    const first = drawn.first();
    expect(await first.getAttribute("class")).toBe("message user");
    expect(await first.innerText()).toContain("第 1 个问题");
    // Every paragraph of the answers is drawn, the long ones having come in slices too.
    expect(await drawn.nth(1).locator(".message-content > p").count()).toBe(501);
    expect(await drawn.last().locator(".message-content > p").count()).toBe(501);
    await journey.shot("long-conversation-top");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});

/** Whether the element lies inside the message list's visible part. */
function inView(element: Element): boolean {
  const list = element.closest(".messages")!.getBoundingClientRect();
  const box = element.getBoundingClientRect();
  return box.top >= list.top && box.bottom <= list.bottom;
}

/** A question sent from outside the page, its answer stream read to its end. */
async function send(journey: Journey, chatId: string, content: string): Promise<void> {
  const { connection } = journey.runtime;
  const response = await fetch(`${connection.base_url}/v1/chats/${chatId}/messages`, {
    method: "POST",
    headers: runtimeHeaders(connection),
    body: JSON.stringify({ content, model: GEMMA.id, attachments: [] }),
  });
  await response.text();
}
