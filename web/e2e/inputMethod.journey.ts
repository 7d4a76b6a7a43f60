// An input method (pinyin and the like) takes Enter to confirm what it
// composes; that Enter must not send. Chromium's own input-method events,
// through the DevTools protocol, as an input method makes them.
import { afterAll, expect, test } from "vitest";
import { GEMMA, closePageServer, engineScript, startJourney } from "./journey";

afterAll(closePageServer);

test("a composition confirmed with Enter does not send; the next Enter does", async () => {
  const journey = await startJourney({
    engine: "fake",
    install: [GEMMA.file],
    script: engineScript({ answer: ["你好！"] }),
  });
  try {
    const { page } = journey;
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.focus();
    const cdp = await journey.browser.newCDPSession(page);
    await cdp.send("Input.imeSetComposition", {
      text: "nihao",
      selectionStart: 5,
      selectionEnd: 5,
    });
    await cdp.send("Input.imeSetComposition", { text: "你好", selectionStart: 2, selectionEnd: 2 });
    // Enter while composing confirms the text.
    await cdp.send("Input.dispatchKeyEvent", {
      type: "rawKeyDown",
      key: "Enter",
      code: "Enter",
      windowsVirtualKeyCode: 229,
    });
    await cdp.send("Input.insertText", { text: "你好" });
    await cdp.send("Input.dispatchKeyEvent", {
      type: "keyUp",
      key: "Enter",
      code: "Enter",
      windowsVirtualKeyCode: 13,
    });
    await new Promise((done) => setTimeout(done, 500));
    expect(await input.inputValue()).toBe("你好");
    expect(page.url()).toBe(`${journey.origin}/`);
    expect(await page.locator("article.message").count()).toBe(0);
    await journey.shot("10-composition-confirmed");

    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "你好！" }).waitFor();
    expect(await page.locator("article.message.user").innerText()).toContain("你好");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});
