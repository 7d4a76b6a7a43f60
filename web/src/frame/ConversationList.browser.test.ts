// The sidebar's list as built into dist/, in headless Chromium against the
// built runtime: an entry's open menu shows whole and above its neighbours,
// however the list keeps the entries out of view from costing layout.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { frameText } from "../strings";
import { startSession } from "../../scripts/chatSession.mjs";
import type { ChatSession } from "../../scripts/chatSession.mjs";
import { buildDir } from "../testing/runtime";

const STAMP = "2026-01-02T03:04:05Z";
const storedChats = Object.fromEntries(
  ["甲", "乙", "丙"].map((title, i) => {
    const id = String(i + 1).padStart(24, "0");
    return [
      id,
      { id, title, model: "qwen3-1.7b-q4", created_at: STAMP, updated_at: STAMP, messages: [] },
    ];
  }),
);

let session: ChatSession;
let page: Page;

beforeAll(async () => {
  session = await startSession({
    buildDir,
    homeFiles: { "chats.json": JSON.stringify(storedChats, null, 2) },
  });
  page = session.page;
  await page.goto(`${session.origin}/`);
  await page.locator(".conversation-item").nth(2).waitFor();
}, 60_000);

afterAll(async () => {
  await session?.close();
});

it.each([
  ["the first entry's, opening below onto the next", "甲"],
  ["a later entry's, opening above onto the one before", "丙"],
])("an open menu is the topmost thing where it lies: %s", async (_, title) => {
  await page.getByRole("button", { name: frameText.chatActionsLabel(title) }).click();
  const items = page.getByRole("menuitem");
  await items.first().waitFor();
  for (const item of await items.all()) {
    const box = (await item.boundingBox())!;
    const hitInMenu = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest(".conversation-menu") !== null,
      { x: box.x + box.width / 2, y: box.y + box.height / 2 },
    );
    expect(hitInMenu).toBe(true);
  }
  await page.keyboard.press("Escape");
  await items.first().waitFor({ state: "detached" });
});
