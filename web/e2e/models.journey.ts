// The models page against a stand-in model repository (real TLS through a
// CONNECT proxy): a download with progress and speed, cancel and resume, the
// digest refusal, a placed model shown installed and deleted, and a download
// started from the composer's model picker.
import { open } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startModelRepository } from "../src/testing/modelRepository";
import type { ModelRepository } from "../src/testing/modelRepository";
import { GEMMA, QWEN3, closePageServer, installTinyModel, startJourney } from "./journey";

let repository: ModelRepository;
beforeAll(async () => {
  repository = await startModelRepository();
});
afterAll(async () => {
  await repository.stop();
  await closePageServer();
});

const GEMMA_VISION = { file: "gemma-4-E4B-it-mmproj-Q8_0.gguf", size: 559874528 };

test("models: download, cancel, resume, digest refusal, installed, delete, picker download", async () => {
  // 4 ranges of 64 KiB every 5 ms: progress within a second, far from the end.
  repository.throttle = { bytes: 64 * 1024, everyMs: 5 };
  const journey = await startJourney({ engine: "fake", runtime: { env: repository.env } });
  try {
    const { page } = journey;
    // A model placed by hand, and all but the last 2 MiB of its image
    // component left by an earlier download (a hole), so that only the tail
    // crosses the wire before the digest check.
    await installTinyModel(journey.runtime.home, GEMMA.file);
    const part = await open(join(journey.runtime.home, "models", `${GEMMA_VISION.file}.part`), "w");
    await part.truncate(GEMMA_VISION.size - 2 * 1024 * 1024);
    await part.close();

    await page.goto(`${journey.origin}/models`);
    const row = (name: string) =>
      page.locator("article.model-row", { has: page.getByRole("heading", { name }) });
    const qwen = row(QWEN3.name);
    const gemma = row(GEMMA.name);
    await gemma.locator(".installed-badge", { hasText: "已安装" }).waitFor();
    await gemma.getByText("文字可用，图片能力尚未完整安装").waitFor();

    await qwen.locator(".model-download-button").click();
    const meta = qwen.locator(".model-download-meta");
    await expect.poll(() => meta.innerText(), { timeout: 30_000 }).toMatch(/ \/ 1\.2 GB/);
    await expect
      .poll(() => meta.innerText(), { timeout: 30_000 })
      .toMatch(/\d+(\.\d)? (B|KB|MB)\/s/);
    await expect
      .poll(() => qwen.locator(".model-download-state strong").innerText())
      .not.toBe("0%");
    await journey.shot("02-models-downloading");
    await qwen.getByRole("button", { name: "取消" }).click();
    await qwen.locator(".model-download-button").waitFor();
    await repository.idle();

    // The next pull resumes from what the cancelled one kept.
    const before = repository.requests.length;
    await qwen.locator(".model-download-button").click();
    await expect
      .poll(() => repository.requests.slice(before).some((r) => !/^bytes=0-/.test(r.range ?? "")))
      .toBe(true);
    await qwen.getByRole("button", { name: "取消" }).click();
    await qwen.locator(".model-download-button").waitFor();
    await repository.idle();

    // The finished image component fails its digest (the stand-in's bytes
    // are not the model's) and the page says so.
    await gemma.locator(".model-completion-actions .button.primary").click();
    const refusal = page.locator(".page-error");
    await expect
      .poll(() => refusal.innerText().catch(() => ""), { timeout: 120_000 })
      .toMatch(/^模型校验失败：[0-9a-f]{64}$/);
    await journey.shot("02-models-digest-refused");

    // Deleting asks first.
    const questions: string[] = [];
    page.once("dialog", (dialog) => {
      questions.push(dialog.message());
      void dialog.accept();
    });
    await gemma.getByTitle("删除模型").click();
    await gemma.locator(".model-download-button").waitFor();
    expect(questions).toEqual(["删除 Gemma 4 E4B？之后可以重新下载。"]);

    // From the composer's picker: the download starts and shows its percent.
    await page.locator(".sidebar .new-chat").click();
    await page.waitForURL(`${journey.origin}/`);
    await page.locator(".composer-model-button").click();
    const item = page.locator(".model-picker-item.downloadable", { hasText: QWEN3.name });
    await item.locator(".picker-download-button").click();
    await expect
      .poll(() => item.locator(".picker-progress").innerText(), { timeout: 30_000 })
      .toMatch(/^[1-9]\d*%$/);
    await journey.shot("02-models-picker-download");
    await item.getByTitle("取消下载").click();
    await item.locator(".picker-download-button").waitFor();
    await repository.idle();
    expect(journey.pageErrors).toEqual([]);
  } finally {
    repository.throttle = null;
    await journey.close();
  }
});
