// The desktop window at its smallest size and at its first, as the web view
// itself paints it: the composer's model picker covers the welcome view, with
// and without the web view's GPU buffers, and the models page keeps every
// row's buttons on the screen inside its card. Every screen it passes is a
// screenshot in the output folder.
import { afterAll, beforeAll, expect, test } from "vitest";
import { copyFile, mkdir, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { QWEN3, engineScript } from "../journey";
import { binary } from "../../src/testing/runtime";
import { chooseInFileDialog, ended, eventually, makeDesktop } from "./desktopProgram";
import type { Desktop, Program, RuntimeAccess } from "./desktopProgram";
import { countColour, readPixels, showThrough } from "./screenshotPixels";

const SMALLEST = { width: 900, height: 620 };
const FIRST = { width: 1180, height: 780 };
type Size = typeof SMALLEST;

const SIDEBAR = 252;
const CONTENT_PADDING = 42;
// The fill of a dark ("primary") button: 下载, 补全图片能力.
const DARK_BUTTON = "#292926";

/** Where the page draws what the journey touches, at a window size. */
function placesAt({ width, height }: Size) {
  const columnGap = Math.max(32, (width - SIDEBAR - 760) / 2);
  const modelButton = { left: SIDEBAR + columnGap + 15, top: height - 78 };
  const cardsRight = width - CONTENT_PADDING;
  const columnWidth = cardsRight - SIDEBAR - CONTENT_PADDING;
  return {
    newChat: [125, 86],
    composerText: [SIDEBAR + columnGap + 200, height - 105],
    attachButton: [modelButton.left + 177, modelButton.top + 14],
    // The first pending attachment's thumbnail, in the composer above its text.
    pendingThumbnail: [SIDEBAR + columnGap + 41, height - 155],
    pickerFirstInstalled: [modelButton.left + 150, modelButton.top - 352],
    firstConversationMenu: [223, 170],
    deleteInMenu: [155, 254],
    modelButton: [modelButton.left + 30, modelButton.top + 14],
    modelsLink: [60, height - 68],
    settingsLink: [60, height - 30],
    // The settings page's context select, at the right end of its card (at
    // most 760 wide, centred between the page's paddings).
    contextSelect: [cardsRight - 58 - (columnWidth - Math.min(760, columnWidth)) / 2, 294],
    overContent: [(width + SIDEBAR) / 2, height / 2],
    mainPanel: { left: SIDEBAR, top: 0, right: width, bottom: height },
    // The lower 420 of the picker's menu, which opens 9 above the model button
    // and is taller than that at both sizes; inset from its rounded corners.
    pickerMenu: {
      left: modelButton.left + 12,
      top: modelButton.top - 9 - 420,
      right: modelButton.left + 378,
      bottom: modelButton.top - 20,
    },
    // The column the models page's cards fill.
    cards: { left: SIDEBAR + CONTENT_PADDING, right: cardsRight },
  } as const;
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));
const sizeName = ({ width, height }: Size) => `${width}x${height}`;

let desktop: Desktop;
beforeAll(async () => {
  desktop = await makeDesktop();
});
afterAll(() => desktop.remove());

async function startDrawn(env: Record<string, string> = {}): Promise<[Program, RuntimeAccess]> {
  const program = await desktop.start(env);
  const runtime = await program.runtime();
  await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
  await eventually("the page drawn", async () => ((await program.drawn()) ? true : undefined));
  // The page asks the runtime for its models and conversations once drawn.
  await pause(1500);
  return [program, runtime];
}

async function sizeTo(program: Program, size: Size): Promise<void> {
  await program.resize(size.width, size.height);
  await pause(800);
}

// Without its GPU buffers (where the system has none, or they are switched
// off) the web view paints the page in one layer and draws no backdrop blur.
const RENDERERS: [string, Record<string, string>][] = [
  ["gpu-buffers", {}],
  ["shared-memory", { WEBKIT_DISABLE_DMABUF_RENDERER: "1" }],
];

test.each(RENDERERS)("the model picker covers the welcome view (%s)", async (renderer, env) => {
  // Nothing installed: the welcome view with its mark, heading, line and button.
  const [program] = await startDrawn(env);
  try {
    for (const size of [SMALLEST, FIRST]) {
      const at = `${renderer}-${sizeName(size)}`;
      const places = placesAt(size);
      await sizeTo(program, size);
      const welcome = await readPixels(await program.shot(`desktop-sizes-${at}-welcome`));
      await program.click(...places.modelButton);
      // On a slow machine the menu may take more than a frame or two to open.
      const through = await eventually(
        `the model picker at ${at}`,
        async () => {
          const picker = await readPixels(await program.shot(`desktop-sizes-${at}-model-picker`));
          const seen = showThrough(welcome, picker, places.pickerMenu);
          return seen.share < 0.2 ? seen : undefined;
        },
        10_000,
      );
      expect(through.dark, at).toBeGreaterThan(300);
      expect(through.share, at).toBeLessThan(0.2);
      await program.key("Escape");
      await pause(300);
    }
  } finally {
    await program.kill();
  }
});

test("every page at the window's sizes; the models page's buttons inside their cards", async () => {
  const [first, runtime] = await startDrawn();
  try {
    // A conversation in the list, for its menu and the delete question; the
    // list is read when the page starts.
    await runtime.call("POST", "/v1/chats", { model: QWEN3.id });
  } finally {
    await first.close();
  }
  // The next runtime may hold the data folder only once this one has ended.
  await ended("the runtime to end", runtime.pid);
  const [restarted] = await startDrawn();
  try {
    for (const size of [SMALLEST, { width: 1024, height: 700 }, FIRST]) {
      const at = sizeName(size);
      const places = placesAt(size);
      await sizeTo(restarted, size);
      await restarted.click(...places.newChat);
      await pause(600);
      await restarted.shot(`desktop-sizes-${at}-01-welcome`);

      await restarted.click(...places.firstConversationMenu);
      await pause(400);
      await restarted.shot(`desktop-sizes-${at}-02-conversation-menu`);
      await restarted.click(...places.deleteInMenu);
      await pause(400);
      await restarted.shot(`desktop-sizes-${at}-02-delete-question`);
      await restarted.key("Escape");

      // The models page, screen by screen down to its end: its dark buttons
      // are on the screen, inside the cards' column.
      await restarted.click(...places.modelsLink);
      await pause(800);
      let seen = 0;
      let last: Buffer | undefined;
      for (let screen = 1; screen <= 8; screen++) {
        const path = await restarted.shot(`desktop-sizes-${at}-03-models-${screen}`);
        const pixels = await readPixels(path);
        if (last?.equals(pixels.rgb)) break;
        last = pixels.rgb;
        const inCards = countColour(pixels, DARK_BUTTON, { ...places.mainPanel, ...places.cards });
        const beyond = countColour(pixels, DARK_BUTTON, {
          ...places.mainPanel,
          left: places.cards.right,
        });
        expect(beyond, `${at} screen ${screen}`).toBe(0);
        seen += inCards;
        await restarted.wheel(...places.overContent, 4);
        await pause(500);
      }
      // More than the chance pixels of anti-aliased text: whole buttons.
      expect(seen, at).toBeGreaterThan(2000);

      await restarted.click(...places.settingsLink);
      await pause(800);
      await restarted.shot(`desktop-sizes-${at}-04-settings`);
      await restarted.click(...places.contextSelect);
      await pause(600);
      await restarted.shotWithPopups(`desktop-sizes-${at}-05-context-select`);
      await restarted.key("Escape");
      await pause(300);
    }
  } finally {
    await restarted.kill();
  }
});

// A model that reads images, with its image component.
const VISION = { file: "Qwen3.5-4B-Q4_K_M.gguf", vision: "Qwen3.5-4B-mmproj-BF16.gguf" };

test("a conversation's floating parts: the image viewer, the way back to the latest message", async () => {
  // The scripted engine answers; for it, a model file is there when it exists.
  await mkdir(join(desktop.home, "models"), { recursive: true });
  for (const file of [VISION.file, VISION.vision]) {
    await writeFile(join(desktop.home, "models", file), "");
  }
  const photo = join(desktop.root, "photo.png");
  await copyFile(resolve(__dirname, "../../src/assets/kesto-icon.png"), photo);
  // A long answer, a piece every 100 ms: it is still being written when the user scrolls up.
  const script = join(desktop.root, "engine-script");
  const lines = Array.from({ length: 120 }, (_, line) => `第 ${line + 1} 行：本地回答。\n\n`);
  await writeFile(script, engineScript({ answer: lines }));
  const [program] = await startDrawn({
    KESTO_LLAMA_SERVER: binary("kesto-fake-llama-server"),
    FAKE_ENGINE_SCRIPT: script,
    FAKE_ENGINE_FLUSH_US: "100000",
  });
  try {
    for (const [index, size] of [SMALLEST, FIRST].entries()) {
      const at = sizeName(size);
      const places = placesAt(size);
      await sizeTo(program, size);
      await program.click(...places.newChat);
      await pause(600);
      if (index === 0) {
        await program.click(...places.modelButton);
        await pause(600);
        await program.click(...places.pickerFirstInstalled);
        await pause(600);
      }
      await program.click(...places.attachButton);
      expect(await chooseInFileDialog(program, photo), at).toBe(true);
      await pause(800);
      await program.click(...places.pendingThumbnail);
      await pause(800);
      await program.shot(`desktop-sizes-${at}-06-image-viewer`);
      await program.key("Escape");
      await pause(300);
    }

    // Scrolled up while the answer is written: the way back down shows.
    await sizeTo(program, SMALLEST);
    await program.click(...placesAt(SMALLEST).composerText);
    await program.type("写一篇长回答");
    await program.key("Return");
    await pause(4000);
    await program.wheel(...placesAt(SMALLEST).overContent, -10);
    await pause(1000);
    await program.shot(`desktop-sizes-${sizeName(SMALLEST)}-07-latest-button`);
    await sizeTo(program, FIRST);
    await program.shot(`desktop-sizes-${sizeName(FIRST)}-07-latest-button`);
  } finally {
    await program.kill();
  }
});
