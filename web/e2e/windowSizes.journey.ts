// Every page at the desktop window's sizes, from its smallest (900 × 620) up:
// nothing a user needs lies outside the window or behind a sideways scroll,
// a model row keeps its actions inside itself (in its wide form wherever that
// fits), and the composer's model picker opens above the welcome view.
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import { afterAll, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { closePageServer, engineScript, startJourney } from "./journey";

afterAll(closePageServer);

// A model that reads images, with its image component: the viewer opens on a picked image.
const VISION = {
  id: "qwen3.5-4b-q4",
  file: "Qwen3.5-4B-Q4_K_M.gguf",
  vision: "Qwen3.5-4B-mmproj-BF16.gguf",
};

const SIZES = [
  { width: 900, height: 620 },
  { width: 1024, height: 700 },
  { width: 1100, height: 740 },
  { width: 1180, height: 780 },
  { width: 1400, height: 900 },
];

/** Controls that lie partly outside the window, and panels that would scroll sideways. */
async function outOfReach(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const name = (element: Element) =>
      `${element.tagName.toLowerCase()}.${[...element.classList].join(".")} "${(element.textContent ?? "").trim().slice(0, 24)}"`;
    for (const control of document.querySelectorAll("button, a, input, select, textarea")) {
      const box = control.getBoundingClientRect();
      if (box.width === 0 || control.closest(".visually-hidden")) continue;
      if (box.left < 0 || box.right > window.innerWidth + 0.5)
        found.push(`outside: ${name(control)}`);
    }
    const panels =
      ".main-panel, .sidebar, .conversation-list, .content-page, .messages, .composer-zone";
    for (const panel of document.querySelectorAll(panels)) {
      if (panel.scrollWidth > panel.clientWidth + 1) found.push(`sideways: ${name(panel)}`);
    }
    return found;
  });
}

/** How each model row lays out: whether its buttons stay inside it, and which form it takes. */
async function modelRows(page: Page) {
  return page.locator("article.model-row").evaluateAll((rows) =>
    rows.map((row) => {
      const box = row.getBoundingClientRect();
      const specs = row.querySelector(".model-specs")!.getBoundingClientRect();
      const action = row.querySelector(".model-action")!.getBoundingClientRect();
      const outside = [...row.querySelectorAll("button")].filter((button) => {
        const b = button.getBoundingClientRect();
        return b.left < box.left || b.right > box.right || b.top < box.top || b.bottom > box.bottom;
      });
      return {
        name: row.querySelector("h2")!.textContent,
        buttonsOutside: outside.map((button) => button.textContent),
        wide: action.left >= specs.right,
      };
    }),
  );
}

test("every page at the window's sizes keeps what the user needs in reach", async () => {
  const long = Array.from({ length: 60 }, (_, line) => `第 ${line + 1} 行：本地回答。\n\n`);
  const journey = await startJourney({
    engine: "fake",
    install: [VISION.file, VISION.vision],
    script: engineScript({ answer: long }),
  });
  try {
    const { page } = journey;
    const image = await readFile(resolve(__dirname, "../src/assets/kesto-icon.png"));
    await page.addInitScript((id) => localStorage.setItem("kesto.selected_model", id), VISION.id);
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await input.fill("写一篇长回答");
    await input.press("Enter");
    await page.waitForURL(/\/c\/[^/]+$/);
    await page.getByRole("button", { name: "发送" }).waitFor({ timeout: 60_000 });
    const conversation = page.url();

    for (const size of SIZES) {
      const at = `${size.width}x${size.height}`;
      await page.setViewportSize(size);

      // The welcome view with the picker open: the menu is what lies under
      // the welcome mark, not the mark over the menu.
      await page.locator(".sidebar .new-chat").click();
      await page.locator(".welcome").waitFor();

      // The image viewer: its close button clear of the image.
      await journey.pick("图标.png", "image/png", image);
      await page.getByRole("button", { name: "添加本地文件" }).click();
      await page.locator(".composer .attachment-image-button").click();
      const viewer = page.getByRole("dialog", { name: "图标.png 图片预览" });
      await viewer.waitFor();
      const close = (await viewer.getByRole("button", { name: "关闭图片预览" }).boundingBox())!;
      const shown = (await viewer.locator("img").boundingBox())!;
      const overlap =
        close.x < shown.x + shown.width &&
        shown.x < close.x + close.width &&
        close.y < shown.y + shown.height &&
        shown.y < close.y + close.height;
      expect(overlap, at).toBe(false);
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-image-viewer`);
      await page.keyboard.press("Escape");
      await viewer.waitFor({ state: "detached" });

      await page.locator(".composer-model-button").click();
      await page.locator(".model-picker-menu").waitFor();
      // Each part of the welcome view whose middle the menu covers is under it.
      const covered = await page.evaluate(() => {
        const menu = document.querySelector(".model-picker-menu")!.getBoundingClientRect();
        const parts = document.querySelectorAll(".welcome > *");
        return [...parts].flatMap((part) => {
          const box = part.getBoundingClientRect();
          const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
          if (x < menu.left || x > menu.right || y < menu.top || y > menu.bottom) return [];
          return [document.elementFromPoint(x, y)?.closest(".model-picker-menu") !== null];
        });
      });
      if (size.width <= 1180) expect(covered.length, at).toBeGreaterThan(0);
      expect(
        covered.filter((under) => !under),
        at,
      ).toEqual([]);
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-model-picker`);
      await page.keyboard.press("Escape");
      expect(await outOfReach(page), at).toEqual([]);

      await page.locator(".sidebar-bottom button", { hasText: "模型" }).click();
      await page.locator("article.model-row").first().waitFor();
      const rows = await modelRows(page);
      expect(rows.length, at).toBeGreaterThan(0);
      for (const row of rows) expect(row.buttonsOutside, `${at} ${row.name}`).toEqual([]);
      // The wide form wherever it fits: from 1180 wide on, here.
      expect(
        rows.map((row) => row.wide),
        at,
      ).toEqual(rows.map(() => size.width >= 1180));
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-models`);

      await page.locator(".sidebar-bottom button", { hasText: "设置" }).click();
      await page.locator(".settings-card").first().waitFor();
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-settings`);

      await page.goto(conversation);
      await page.locator("article.message.assistant").waitFor();
      await page.locator(".conversation-item").first().hover();
      await page.locator(".conversation-more").first().click();
      await page.locator(".conversation-menu").waitFor();
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-conversation-menu`);
      await page.getByRole("menuitem", { name: "删除" }).click();
      await page.locator(".chat-action-modal").waitFor();
      expect(await outOfReach(page), at).toEqual([]);
      await journey.shot(`11-sizes-${at}-delete-dialog`);
      await page.keyboard.press("Escape");
    }
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }
});
