// Attachments in a plain browser: the page from a development origin the
// runtime admits, no desktop bridge, so it talks to the runtime's own default
// address and uses the browser's file input. The scripted engine answers; the
// random model could not look at an image.
import { copyFile, mkdtemp, rm, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, expect, test } from "vitest";
import { GEMMA, QWEN3, closePageServer, engineScript, startJourney } from "./journey";

afterAll(closePageServer);

const VISION = {
  id: "qwen3.5-4b-q4",
  file: "Qwen3.5-4B-Q4_K_M.gguf",
  vision: "Qwen3.5-4B-mmproj-BF16.gguf",
};
const testdata = resolve(__dirname, "../../runtime/documents/testdata");

test("attachments: previews, the viewer, a stored image after reload, refusals", async () => {
  const files = await mkdtemp(join(tmpdir(), "kesto-files-"));
  const journey = await startJourney({
    engine: "fake",
    install: [VISION.file, VISION.vision, GEMMA.file, QWEN3.file],
    runtime: { port: 11588 },
    connection: "none",
    script: engineScript({ answer: ["收到", "附件"] }),
  });
  try {
    const { page } = journey;
    const path = (name: string) => join(files, name);
    await copyFile(resolve(__dirname, "../public/favicon.png"), path("photo.png"));
    await writeFile(path("notes.md"), "# 会议纪要\n\n本地文件的第一行。\n");
    await writeFile(path("archive.tar.gz"), "x");
    await writeFile(path("big.txt"), "");
    await truncate(path("big.txt"), 20 * 1024 * 1024 + 1);
    await writeFile(path("empty.txt"), "");
    const seven = await Promise.all(
      Array.from({ length: 7 }, async (_, i) => {
        await writeFile(path(`n${i}.txt`), `第 ${i} 个`);
        return path(`n${i}.txt`);
      }),
    );

    await page.addInitScript((id) => localStorage.setItem("kesto.selected_model", id), VISION.id);
    await page.goto(`${journey.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    const fileInput = page.locator(".composer-attachment-picker input[type=file]");
    const error = page.locator(".inline-error");
    const choose = async (paths: string[]) => {
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "添加本地文件" }).click();
      await (await chooser).setFiles(paths);
    };

    // Each refusal of the composer, in the user's words; nothing is added.
    const refusals: [string[], string][] = [
      [seven, "一次最多添加 6 个附件"],
      [[path("big.txt")], "单个本地文件不能超过 20 MB"],
      [[path("archive.tar.gz")], "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件"],
    ];
    for (const [paths, text] of refusals) {
      await choose(paths);
      await expect.poll(() => error.innerText()).toBe(text);
      expect(await page.locator(".composer-attachment-preview-wrap").count()).toBe(0);
    }

    // An image, a Markdown note with its text preview, a PDF and a DOCX.
    await choose([
      path("photo.png"),
      path("notes.md"),
      join(testdata, "document.pdf"),
      join(testdata, "document.docx"),
    ]);
    await expect.poll(() => page.locator(".composer-attachment-preview-wrap").count()).toBe(4);
    expect(await error.count()).toBe(0);
    await page
      .locator(".attachment-text-preview summary", { hasText: "查看内容片段（仅本机，前 12KB）" })
      .click();
    await page.locator(".attachment-text-preview pre", { hasText: "本地文件的第一行。" }).waitFor();
    await journey.shot("06-attachments-pending");

    await page.locator(".composer .attachment-image-button").click();
    const viewer = page.getByRole("dialog", { name: "photo.png 图片预览" });
    await viewer.waitFor();
    await journey.shot("06-attachments-viewer");
    await page.getByRole("button", { name: "关闭图片预览" }).click();
    await viewer.waitFor({ state: "detached" });

    await input.fill("看看这些文件");
    await input.press("Enter");
    await page.locator("article.message.assistant", { hasText: "收到附件" }).waitFor();
    await page.getByRole("button", { name: "发送" }).waitFor();
    const sent = page.locator("article.message.user .message-attachment");
    expect(await sent.count()).toBe(4);
    expect(await fileInput.count()).toBe(1);

    // After a reload the image comes from the runtime's store.
    await page.reload();
    const stored = page.getByTitle("查看本地图片");
    await stored.click();
    await viewer.waitFor();
    const natural = await viewer
      .locator("img")
      .evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]);
    expect(natural[0]).toBeGreaterThan(0);
    await journey.shot("06-attachments-stored-image");
    await page.getByRole("button", { name: "关闭图片预览" }).click();

    // The runtime's refusal of an empty file, shown as its own text.
    await choose([path("empty.txt")]);
    await input.fill("空文件");
    await input.press("Enter");
    await expect.poll(() => error.innerText()).toBe("附件不能为空且不能超过 20 MB");
    // Nothing was stored: the question and its file are back in the composer.
    expect(await input.inputValue()).toBe("空文件");
    const pending = page.locator(".composer-attachment-preview-wrap");
    expect(await pending.allInnerTexts()).toEqual([expect.stringContaining("empty.txt")]);
    expect(await page.locator("article.message.user").count()).toBe(1);
    // A scanned PDF holds no text to read.
    await pending.getByRole("button", { name: "移除 empty.txt" }).click();
    await choose([join(testdata, "scanned.pdf")]);
    await input.fill("扫描件");
    await input.press("Enter");
    await expect
      .poll(() => error.innerText())
      .toBe("没有提取到可读文字；扫描版 PDF 请转换为图片后上传");

    // A model whose image component is missing, and one without images at all.
    const chooseModel = async (name: string) => {
      await page.locator(".composer-model-button").click();
      await page.locator(".model-picker-item", { hasText: name }).click();
    };
    await chooseModel(GEMMA.name);
    await choose([path("photo.png")]);
    await expect
      .poll(() => error.innerText())
      .toBe("请先在「离线模型」中补全 Gemma 4 E4B 的图片能力");
    await chooseModel(QWEN3.name);
    await choose([path("photo.png")]);
    await expect.poll(() => error.innerText()).toBe("当前模型不支持图片，请切换支持图片的模型");
    await journey.shot("06-attachments-refusal");
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
    await rm(files, { recursive: true, force: true });
  }
});
