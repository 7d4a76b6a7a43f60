// The conversation list: rename and delete, the conversation on screen
// included. Answers come from the real llama-server on the tiny model.
import { afterAll, expect, test } from "vitest";
import { GEMMA, closePageServer, startJourney } from "./journey";
import type { Journey } from "./journey";

afterAll(closePageServer);

async function ask(journey: Journey, text: string): Promise<string> {
  const { page } = journey;
  await page.locator(".sidebar .new-chat").click();
  await page.waitForURL(`${journey.origin}/`);
  const input = page.locator(".composer textarea");
  await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
  await input.fill(text);
  await input.press("Enter");
  await page.waitForURL(/\/c\/[^/]+$/);
  // The tiny model answers with noise, and then the send button is back.
  await page.locator("article.message.assistant .message-content").waitFor({ timeout: 120_000 });
  await page.getByRole("button", { name: "发送" }).waitFor({ timeout: 120_000 });
  return page.url();
}

test("rename and delete conversations, the one on screen too", async () => {
  const journey = await startJourney({ install: [GEMMA.file] });
  try {
    const { page } = journey;
    await page.goto(`${journey.origin}/`);
    await ask(journey, "第一个会话");
    const second = await ask(journey, "第二个会话");
    const entries = page.locator(".conversation-item .conversation-main");
    await expect.poll(() => entries.allInnerTexts()).toHaveLength(2);

    // Rename the first through its menu; blanks around the name are dropped.
    await page.getByRole("button", { name: "第一个会话的会话操作" }).click();
    await page.getByRole("menuitem", { name: "重命名" }).click();
    const dialog = page.locator(".chat-action-modal");
    await dialog.getByRole("heading", { name: "重命名会话" }).waitFor();
    const field = dialog.locator("input");
    expect(await field.inputValue()).toBe("第一个会话");
    await field.fill("   ");
    expect(await dialog.getByRole("button", { name: "保存" }).isDisabled()).toBe(true);
    await field.fill("  旅行计划  ");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.locator(".conversation-main", { hasText: "旅行计划" }).waitFor();
    await journey.shot("07-renamed");
    // The rename is stored, and the page stays where it was.
    expect(page.url()).toBe(second);
    const listed = await journey.api<{ chats: { title: string }[] }>("GET", "/v1/chats");
    expect(listed.chats.map((chat) => chat.title).sort()).toEqual(["旅行计划", "第二个会话"]);

    // Delete the other one: asked first, the route stays.
    await page.getByRole("button", { name: "旅行计划的会话操作" }).click();
    await page.getByRole("menuitem", { name: "删除" }).click();
    await dialog.getByRole("heading", { name: "删除会话？" }).waitFor();
    await dialog.getByText("“旅行计划”及其中的本地消息将被永久删除。").waitFor();
    await journey.shot("07-delete-question");
    await dialog.getByRole("button", { name: "删除" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(page.url()).toBe(second);
    await expect.poll(() => entries.allInnerTexts()).toHaveLength(1);

    // Delete the one on screen: back to the welcome view.
    await page.getByRole("button", { name: "第二个会话的会话操作" }).click();
    await page.getByRole("menuitem", { name: "删除" }).click();
    await dialog.getByRole("button", { name: "删除" }).click();
    await page.waitForURL(`${journey.origin}/`);
    await page.getByRole("heading", { name: "有什么想问的？" }).waitFor();
    await page.getByText("还没有会话").waitFor();
    const left = await journey.api<{ chats: unknown[] }>("GET", "/v1/chats");
    expect(left.chats).toEqual([]);
    await page.reload();
    await page.getByText("还没有会话").waitFor();
    await journey.shot("07-deleted-on-screen");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});
