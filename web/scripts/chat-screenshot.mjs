// A screenshot of a conversation with a reasoning block, a table and a code
// block, as headless Chromium draws the built page.
//   node scripts/chat-screenshot.mjs BUILD_DIR OUT.png
import { engineScript, startSession } from "./chatSession.mjs";

const [buildDir = "../build", out = "chat-page.png"] = process.argv.slice(2);

const answer = [
  "三种常见的本地量化格式对比如下：\n\n",
  "| 格式 | 体积 | 质量 |\n| --- | --- | --- |\n",
  "| Q4_K_M | 小 | 良好 |\n| Q5_K_M | 中 | 更好 |\n| Q8_0 | 大 | 接近原始 |\n\n",
  "用 `llama-server` 加载时可以这样写：\n\n",
  "```sh\nllama-server -m model.gguf \\\n  --ctx-size 8192 --port 8080\n```\n\n",
  "内存有限时优先选择 **Q4_K_M**。",
];
const session = await startSession({ buildDir });
try {
  const { page } = session;
  session.setAnswer(
    engineScript({
      reasoning: ["用户想比较量化格式。", "先列出体积和质量，", "再给一个启动命令的例子。"],
      answer,
    }),
  );
  await page.goto(`${session.origin}/`, { waitUntil: "networkidle" });
  await page.locator(".composer textarea").fill("本地模型应该选哪种量化格式？");
  await page.keyboard.press("Enter");
  await page.locator(".reasoning-block summary", { hasText: "思考过程" }).waitFor();
  await page.locator(".code-wrap").waitFor();
  await page.locator(".reasoning-block summary").click();
  await page.mouse.move(700, 300);
  await page.waitForTimeout(400);
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  await session.close();
}
