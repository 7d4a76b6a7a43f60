// First start: nothing installed. The welcome view, the hint under it, and
// "选择一个离线模型" leading to the models page.
import { afterAll, expect, test } from "vitest";
import { closePageServer, startJourney } from "./journey";

afterAll(closePageServer);

test("first start with nothing installed leads to the models page", async () => {
  const journey = await startJourney();
  try {
    const { page } = journey;
    await page.goto(`${journey.origin}/`);
    await expect.poll(() => page.title()).toBe("Kesto · 放心问，只在本机答");
    await page.getByRole("heading", { name: "有什么想问的？" }).waitFor();
    await page.getByText("对话在你的电脑上完成，不上传云端。").waitFor();
    await page
      .locator(".inline-hint", { hasText: "请先下载一个本地模型，然后再开始对话" })
      .waitFor();
    await page.getByText("还没有会话").waitFor();
    const input = page.locator(".composer textarea");
    expect(await input.getAttribute("placeholder")).toBe("请先从下方选择或下载一个模型");
    expect(await page.getByRole("button", { name: "发送" }).isDisabled()).toBe(true);
    await journey.shot("01-first-start-welcome");

    await page.getByRole("button", { name: "选择一个离线模型" }).click();
    await page.waitForURL(`${journey.origin}/models`);
    await page.getByRole("heading", { name: "离线模型" }).waitFor();
    await expect.poll(() => page.locator(".catalog-count").innerText()).toBe("6 款精选");
    await page.getByRole("heading", { name: "Qwen3 1.7B" }).waitFor();
    await journey.shot("01-first-start-models");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});
