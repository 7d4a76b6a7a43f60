// The runtime connection as the user meets it: a runtime that comes up late
// (and one that never does), a token the runtime rejects, and a runtime that
// goes away while the page is open.
import { afterAll, expect, test } from "vitest";
import { freePort, startRuntime } from "../src/testing/runtime";
import { GEMMA, closePageServer, startJourney } from "./journey";

afterAll(closePageServer);

test("connection: late start, no start, wrong token, runtime killed", async () => {
  // The bridge names a port where nothing listens yet.
  const port = await freePort();
  const late = await startJourney({
    engine: "fake",
    connection: { base_url: `http://127.0.0.1:${port}`, token: "" },
  });
  try {
    const { page } = late;
    await page.goto(`${late.origin}/`);
    await new Promise((done) => setTimeout(done, 1500));
    const runtime = await startRuntime({
      port,
      env: { KESTO_DEV_ORIGIN: late.origin },
    });
    try {
      await runtime.installFile(GEMMA.file);
      const input = page.locator(".composer textarea");
      // The page waited for it; the model list arrives and no error shows.
      await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
      expect(await page.locator(".inline-error").count()).toBe(0);
      await late.shot("09-connection-late-start");
    } finally {
      await runtime.stop();
    }

    // A runtime that never comes up: the readiness wait gives up after about 6 s.
    await page.reload();
    await page
      .locator(".inline-error", { hasText: "本地服务启动失败，请退出Kesto后重新打开" })
      .waitFor({ timeout: 20_000 });
    await late.shot("09-connection-never-started");
  } finally {
    await late.close();
  }

  const wrongToken = await startJourney({
    engine: "fake",
    runtime: { token: "ks_right" },
    connection: ({ base_url }) => ({ base_url, token: "ks_wrong" }),
  });
  try {
    const { page } = wrongToken;
    await page.goto(`${wrongToken.origin}/`);
    await page.locator(".inline-error", { hasText: "本地服务认证失败，请重新启动Kesto" }).waitFor();
    await wrongToken.shot("09-connection-wrong-token");
  } finally {
    await wrongToken.close();
  }

  const killed = await startJourney({ engine: "fake", install: [GEMMA.file] });
  try {
    const { page } = killed;
    await page.goto(`${killed.origin}/`);
    const input = page.locator(".composer textarea");
    await expect.poll(() => input.getAttribute("placeholder")).toBe("输入问题…");
    await killed.runtime.stop();
    await input.fill("还在吗？");
    await input.press("Enter");
    await page
      .locator(".inline-error", { hasText: "无法连接本地服务，请退出Kesto后重新打开" })
      .waitFor();
    await killed.shot("09-connection-runtime-gone");
  } finally {
    await killed.close().catch(() => undefined);
  }
});
