// Answers the page must draw whatever a model writes: one nested deeper than
// the Markdown renderer can follow is shown as its text, and the conversation
// that stores it opens again after a reload.
import { afterAll, expect, test } from "vitest";
import { GEMMA, closePageServer, engineScript, startJourney } from "./journey";

afterAll(closePageServer);

test("an answer nested three thousand deep is drawn as text, before and after a reload", async () => {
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
    const reply = page.locator("article.message.assistant .message-content.plain");
    await page.getByRole("button", { name: "发送" }).waitFor();
    await expect.poll(() => reply.textContent()).toBe(deep);

    await page.reload();
    await expect.poll(() => reply.textContent()).toBe(deep);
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
