// A user with a real history in the desktop window: more conversations than
// the sidebar shows at once. Each entry's menu opens on the click of its
// "more" button, wherever the list is scrolled, without moving the list, and
// renames and deletes from there.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { QWEN3 } from "../journey";
import { eventually, makeDesktop } from "./desktopProgram";
import type { Desktop, Program, RuntimeAccess } from "./desktopProgram";
import type { PageInspector } from "./pageInspector";

const CONVERSATIONS = 63;
const SIZES = [
  { width: 900, height: 620 },
  { width: 1180, height: 780 },
];
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Conversations with no messages, the first one the newest. */
function storedChats(count: number): string {
  const chats: Record<string, unknown> = {};
  for (let i = 1; i <= count; i++) {
    const id = String(i).padStart(24, "0");
    const stamp = new Date(Date.UTC(2026, 0, 1, 0, 0, count - i)).toISOString();
    chats[id] = {
      id,
      title: `会话 ${i}`,
      model: QWEN3.id,
      created_at: stamp,
      updated_at: stamp,
      messages: [],
    };
  }
  return JSON.stringify(chats, null, 2);
}

interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** What the page shows of the list and of one entry's menu, in window pixels. */
interface ListState {
  scrollTop: number;
  list: Rect;
  item: Rect | null;
  more: Rect | null;
  /** The entry's open menu, with whether its items are the topmost thing where they lie. */
  menu: (Rect & { topmost: boolean }) | null;
  menuItems: Rect[];
  titles: string[];
}

// Runs in the page: the list, the entry titled `title`, and its menu.
const listState = (title: string) => `(() => {
  const box = (element) => {
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  };
  const list = document.querySelector(".conversation-list");
  const items = [...list.querySelectorAll(".conversation-item")];
  const item = items.find((entry) => entry.querySelector(".conversation-main > span").textContent === ${JSON.stringify(title)});
  const menu = item?.querySelector(".conversation-menu") ?? null;
  const menuItems = menu ? [...menu.querySelectorAll("[role=menuitem]")] : [];
  const topmost = menuItems.every((entry) => {
    const r = entry.getBoundingClientRect();
    return document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)?.closest(".conversation-menu") === menu;
  });
  return {
    scrollTop: list.scrollTop,
    list: box(list),
    item: box(item),
    more: box(item?.querySelector(".conversation-more")),
    menu: menu && { ...box(menu), topmost },
    menuItems: menuItems.map(box),
    titles: items.map((entry) => entry.querySelector(".conversation-main > span").textContent),
  };
})()`;

const centre = (rect: Rect): [number, number] => [
  Math.round((rect.left + rect.right) / 2),
  Math.round((rect.top + rect.bottom) / 2),
];

/** Turns the wheel over the list until the entry lies wholly inside it. */
async function scrollToEntry(program: Program, page: PageInspector, title: string): Promise<void> {
  for (let turn = 0; turn < 60; turn++) {
    const state = await page.evaluate<ListState>(listState(title));
    const { item, list } = state;
    if (item === null) throw new Error(`no entry ${title}`);
    if (item.top >= list.top && item.bottom <= list.bottom) return;
    await program.wheel(...centre(list), item.top < list.top ? -2 : 2);
    await pause(400);
  }
  throw new Error(`the list never showed ${title}`);
}

/**
 * Clicks the entry's "more" button as a user does and checks the menu that
 * opens: the list stays where it was, the menu lies whole inside the list,
 * below the button for the first entry and above it for the others, unless
 * the list's top edge leaves it no room there, and nothing covers it.
 */
async function openMenu(
  program: Program,
  page: PageInspector,
  title: string,
  shot: string,
): Promise<ListState> {
  await scrollToEntry(program, page, title);
  const before = await page.evaluate<ListState>(listState(title));
  // The pointer comes to the entry first: its button shows on hover.
  await program.hover(before.item!.left + 40, centre(before.item!)[1]);
  await pause(200);
  await program.click(...centre(before.more!));
  const opened = await eventually(
    `the menu of ${title}`,
    async () => {
      const state = await page.evaluate<ListState>(listState(title));
      return state.menu === null ? undefined : state;
    },
    3000,
  ).catch(async (failure: unknown) => {
    await program.shot(`${shot}-not-opened`);
    throw failure;
  });
  await pause(300);
  await program.shot(shot);
  const menu = opened.menu!;
  expect(opened.scrollTop, `${shot}: the list moved`).toBe(before.scrollTop);
  expect(menu.topmost, shot).toBe(true);
  expect(menu.top, shot).toBeGreaterThanOrEqual(opened.list.top);
  expect(menu.bottom, shot).toBeLessThanOrEqual(opened.list.bottom);
  const item = opened.item!;
  const roomAbove = item.top - opened.list.top;
  const below = title === before.titles[0] || roomAbove < menu.bottom - menu.top + 4;
  if (below) expect(menu.top, `${shot}: below its entry`).toBeGreaterThanOrEqual(item.bottom);
  else expect(menu.bottom, `${shot}: above its entry`).toBeLessThanOrEqual(item.top);
  return opened;
}

async function titles(runtime: RuntimeAccess): Promise<string[]> {
  const { chats } = await runtime.call<{ chats: { title: string }[] }>("GET", "/v1/chats");
  return chats.map((chat) => chat.title);
}

let desktop: Desktop;
beforeAll(async () => {
  desktop = await makeDesktop();
  await writeFile(join(desktop.home, "chats.json"), storedChats(CONVERSATIONS));
});
afterAll(() => desktop.remove());

test("the menus of the first, a middle and the last of 63 conversations: rename and delete", async () => {
  const program = await desktop.start({}, { inspect: true });
  try {
    const runtime = await program.runtime();
    await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
    const page = await program.page();
    await eventually("the list of conversations", async () => {
      const count = await page.evaluate<number>(
        `document.querySelectorAll(".conversation-item").length`,
      );
      return count === CONVERSATIONS ? true : undefined;
    });
    // Opens the menu of the entry `title` and renames the entry through it.
    const renameThroughMenu = async (
      title: string,
      renamed: string,
      what: string,
      shot: string,
    ) => {
      const opened = await openMenu(program, page, title, shot);
      await program.click(...centre(opened.menuItems[0]));
      await pause(500);
      await program.key("ctrl+a");
      await program.type(renamed);
      await program.key("Return");
      await eventually(what, async () =>
        (await titles(runtime)).includes(renamed) ? true : undefined,
      );
    };
    let left = CONVERSATIONS;
    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      await program.resize(size.width, size.height);
      await pause(800);
      const shown = (await page.evaluate<ListState>(listState(""))).titles;
      const [first, middle, last] = [shown[0], shown[Math.floor(shown.length / 2)], shown.at(-1)!];

      // The first entry's menu renames it.
      await renameThroughMenu(
        first,
        `renamed first ${at}`,
        "the first renamed",
        `desktop-list-${at}-first-menu`,
      );

      // A middle entry's menu, the list scrolled to it; it renames it too.
      const middleRenamed = `renamed middle ${at}`;
      await renameThroughMenu(
        middle,
        middleRenamed,
        "the middle renamed",
        `desktop-list-${at}-middle-menu`,
      );

      // The entry at the top edge of the scrolled list has no room above for
      // its menu, which opens below it instead of being cut off.
      const view = await page.evaluate<ListState>(listState(""));
      const atTop = await page.evaluate<string>(`(() => {
        const list = document.querySelector(".conversation-list").getBoundingClientRect();
        const entry = [...document.querySelectorAll(".conversation-item")].find(
          (item) => item.getBoundingClientRect().top >= list.top,
        );
        return entry.querySelector(".conversation-main > span").textContent;
      })()`);
      let menu = await openMenu(program, page, atTop, `desktop-list-${at}-top-edge-menu`);
      expect(menu.scrollTop).toBe(view.scrollTop);
      expect(menu.menu!.top, "below the entry at the top edge").toBeGreaterThanOrEqual(
        menu.item!.bottom,
      );
      await program.key("Escape");
      await pause(300);

      // The last entry's menu, the list scrolled to its end, deletes it.
      menu = await openMenu(program, page, last, `desktop-list-${at}-last-menu`);
      await program.click(...centre(menu.menuItems[1]));
      await pause(500);
      await program.shot(`desktop-list-${at}-delete-question`);
      const confirm = await page.evaluate<Rect>(`(() => {
        const r = document.querySelector(".modal .button.danger").getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      })()`);
      await program.click(...centre(confirm));
      left--;
      const remaining = await eventually("the last deleted", async () => {
        const now = await titles(runtime);
        return now.length === left ? now : undefined;
      });
      expect(remaining).not.toContain(last);
      expect(remaining).toContain(middleRenamed);
      await pause(500);
    }
  } finally {
    await program.kill();
  }
});
