// The settings page: the runtime's health with and without an engine, the
// context size kept across a reload, and the notice a long document brings
// at a small context. The real llama-server answers on the tiny model.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, expect, test } from "vitest";
import { GEMMA, closePageServer, startJourney } from "./journey";

afterAll(closePageServer);

test("settings: health, context size persisting, the truncation notice", async () => {
  const journey = await startJourney({ install: [GEMMA.file] });
  try {
    const { page } = journey;
    await page.goto(`${journey.origin}/settings`);
    const runtimeCard = page.locator(".settings-card").first();
    await runtimeCard.getByText("运行正常").waitFor();
    await runtimeCard.getByText("llama.cpp 推理引擎已就绪").waitFor();

    const select = page.getByRole("combobox", { name: "上下文大小" });
    await expect.poll(() => select.isEnabled()).toBe(true);
    await select.selectOption({ label: "8K" });
    await expect
      .poll(async () =>
        JSON.parse(await readFile(join(journey.runtime.home, "settings.json"), "utf8")),
      )
      .toMatchObject({ context_length: 8192 });
    await page.reload();
    await expect.poll(() => select.isEnabled()).toBe(true);
    expect(await select.inputValue()).toBe("8192");
    await journey.shot("08-settings-8k");

    // A long document at 8K: the runtime shortens it and the page says so.
    await page.locator(".sidebar .new-chat").click();
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    const long = "本地推理的上下文有限，长文档会被截取。".repeat(6000);
    await journey.pick("长文档.txt", "text/plain", Buffer.from(long));
    await page.getByRole("button", { name: "添加本地文件" }).click();
    await page.locator(".composer-attachment-preview-wrap", { hasText: "长文档.txt" }).waitFor();
    await input.fill("总结这份文档");
    await input.press("Enter");
    const notice = page.locator(".context-notice");
    await notice.waitFor({ timeout: 120_000 });
    expect(await notice.innerText()).toContain(
      "本次附件内容已截取，以适配当前 8K 上下文。可到设置调整上下文大小。",
    );
    await page.getByRole("button", { name: "发送" }).waitFor({ timeout: 120_000 });
    await journey.shot("08-truncation-notice");
    await notice.getByRole("button", { name: "去设置" }).click();
    await page.waitForURL(`${journey.origin}/settings`);
    expect(journey.pageErrors).toEqual([]);
  } finally {
    await journey.close();
  }

  const engineless = await startJourney({ engine: "/nonexistent/llama-server" });
  try {
    const { page } = engineless;
    await page.goto(`${engineless.origin}/settings`);
    const runtimeCard = page.locator(".settings-card").first();
    await runtimeCard.getByText("运行正常").waitFor();
    await runtimeCard.getByText("未找到 llama-server，请设置 KESTO_LLAMA_SERVER").waitFor();
    await engineless.shot("08-settings-no-engine");
  } finally {
    await engineless.close();
  }
});
