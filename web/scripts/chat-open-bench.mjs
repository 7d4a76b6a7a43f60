// What opening a long conversation costs: 200 questions with long Markdown
// answers (about 35 MB as JSON) stored before the runtime starts, opened from
// the conversation list by the built page in headless Chromium. It prints the
// time from the click to the newest screenful, the longest main-thread task
// while the rest is drawn, what the page holds then, how scrolling up through
// it runs, and the longest task while a reply streams into it.
//   node scripts/chat-open-bench.mjs BUILD_DIR
import { engineScript, MODEL, startSession } from "./chatSession.mjs";

const ANSWERS = 200;
const ANSWER_BYTES = 170_000;
const OPEN_GOAL_MS = 1000;
const TASK_GOAL_MS = 200;

// One section of a long answer: a heading, prose, a nested list, code, a
// table and a quote, about 1.3 KB.
function section(answer, n) {
  const prose = "本地模型在这台电脑上运行，回答不离开本机。".repeat(6);
  return [
    `## 第 ${answer} 个回答的第 ${n} 节`,
    `${prose}其中 **量化** 与 \`上下文\` 决定内存。`,
    "- 第一点\n- 第二点\n  - 细节一\n  - 细节二\n- 第三点",
    "```js\n" +
      Array.from({ length: 8 }, (_, i) => `const value${i} = ${n} * ${i};`).join("\n") +
      "\n```",
    "| 格式 | 体积 | 速度 |\n| --- | --- | --- |\n| Q4 | 小 | 快 |\n| Q8 | 大 | 慢 |",
    `> ${prose}`,
  ].join("\n\n");
}

/** The answer's last paragraph, which tells the bench it is on screen. */
const endOf = (answer) => `第 ${answer} 个回答到此结束。`;

function longAnswer(answer) {
  const parts = [];
  let size = 0;
  for (let n = 1; size < ANSWER_BYTES; n++) {
    const text = section(answer, n);
    parts.push(text);
    size += Buffer.byteLength(text) + 2;
  }
  parts.push(endOf(answer));
  return parts.join("\n\n");
}

function storedChats() {
  const at = (i) => new Date(Date.UTC(2026, 0, 1, 10, 0, i)).toISOString();
  const messages = [];
  for (let i = 1; i <= ANSWERS; i++) {
    messages.push({ id: `q${i}`, role: "user", content: `第 ${i} 个问题`, created_at: at(2 * i) });
    messages.push({
      id: `a${i}`,
      role: "assistant",
      content: longAnswer(i),
      model: MODEL.id,
      created_at: at(2 * i + 1),
    });
  }
  const long = {
    id: "long",
    title: "很长的会话",
    model: MODEL.id,
    created_at: at(0),
    updated_at: at(2 * ANSWERS + 1),
    messages,
  };
  return JSON.stringify({ long }, null, 2);
}

// In the page: the long tasks, and on each frame whether the newest answer's
// end is in view at the bottom of the list.
function probe(marker) {
  const state = { clickedAt: 0, drawnAt: 0, shownAt: 0, longTasks: [], frames: [] };
  window.__openProbe = state;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) state.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
  // The frame's own time may lie before a long task that ended just now.
  const frame = () => {
    const time = performance.now();
    state.frames.push(time);
    if (state.clickedAt > 0 && state.shownAt === 0) {
      const list = document.querySelector(".messages");
      const last = [...document.querySelectorAll("article.message.assistant")].at(-1);
      const end = last?.querySelector(".message-content > :last-child");
      if (list !== null && end?.textContent.includes(marker)) {
        if (state.drawnAt === 0) state.drawnAt = time;
        const box = end.getBoundingClientRect();
        const view = list.getBoundingClientRect();
        if (box.bottom <= view.bottom + 1 && box.top >= view.top) state.shownAt = time;
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const longest = (tasks) => (tasks.length === 0 ? 0 : Math.max(...tasks.map(([, d]) => d)));
const ms = (value) => `${value.toFixed(0)} ms`;

const [buildDir = "../build"] = process.argv.slice(2);
const chatsJson = storedChats();
const session = await startSession({
  buildDir,
  homeFiles: { "chats.json": chatsJson },
  engineEnv: { FAKE_ENGINE_FLUSH_US: "2000" },
});
try {
  const { page } = session;
  await page.addInitScript(probe, endOf(ANSWERS));
  await page.goto(`${session.origin}/`, { waitUntil: "networkidle" });
  const item = page.locator(".conversation-main", { hasText: "很长的会话" });
  await item.waitFor({ timeout: 120_000 });
  await page.waitForTimeout(1000);

  await page.evaluate(() => {
    window.__openProbe.clickedAt = performance.now();
    document.querySelector(".conversation-main").click();
  });
  await page.waitForFunction(() => window.__openProbe.drawnAt > 0, null, {
    timeout: 300_000,
    polling: 200,
  });
  // Drawn is not yet seen: the list may still be on its way to the bottom.
  await page
    .waitForFunction(() => window.__openProbe.shownAt > 0, null, { timeout: 30_000, polling: 200 })
    .catch(() => undefined);
  // The rest arrives: wait until the list has stopped growing for two seconds.
  let count = -1;
  let still = 0;
  for (;;) {
    const now = await page.locator("article.message").count();
    still = now === count ? still + 1 : 0;
    count = now;
    if (still >= 4) break;
    await page.waitForTimeout(500);
  }
  const opened = await page.evaluate(() => {
    const probe = window.__openProbe;
    return {
      clickedAt: probe.clickedAt,
      drawnAt: probe.drawnAt,
      shownAt: probe.shownAt,
      tasks: probe.longTasks.filter(([start]) => start >= probe.clickedAt),
      nodes: document.getElementsByTagName("*").length,
      heap: performance.memory?.usedJSHeapSize ?? 0,
    };
  });
  const shown = opened.shownAt > 0;
  const afterShown = opened.tasks.filter(
    ([start]) => start >= (shown ? opened.shownAt : opened.drawnAt),
  );

  // Scrolling up the whole conversation, a wheel turn per frame or so.
  const box = await page.locator(".messages").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const scrollStart = await page.evaluate(() => performance.now());
  for (let i = 0; i < 300; i++) {
    await page.mouse.wheel(0, -800);
    await page.waitForTimeout(16);
  }
  const scrolled = await page.evaluate((from) => {
    const probe = window.__openProbe;
    const frames = probe.frames.filter((time) => time >= from);
    const gaps = frames.slice(1).map((time, i) => time - frames[i]);
    return {
      gaps: gaps.sort((a, b) => a - b),
      tasks: probe.longTasks.filter(([start]) => start >= from),
      // The answer at the top of the view: how far up the reader got.
      reached: (() => {
        const list = document.querySelector(".messages").getBoundingClientRect();
        const shown = [...document.querySelectorAll("article.message")].find(
          (article) => article.getBoundingClientRect().bottom > list.top,
        );
        return /第 (\d+) 个/.exec(shown?.textContent ?? "")?.[1] ?? "?";
      })(),
      drawn: document.querySelectorAll("article.message").length,
    };
  }, scrollStart);

  // A reply streaming into it: the page follows the runtime's copy every 600 ms.
  session.setAnswer(
    engineScript({
      reasoning: ["想一想"],
      answer: Array.from({ length: 3000 }, (_, i) => `字${i} `),
    }),
  );
  // Back at the bottom, where the reply shows; sizes settle as messages come into view.
  for (let i = 0; i < 20; i++) {
    await page.evaluate(() => {
      const list = document.querySelector(".messages");
      list.scrollTop = list.scrollHeight;
    });
    await page.waitForTimeout(100);
  }
  const streamStart = await page.evaluate(() => performance.now());
  await page.locator(".composer textarea").fill("再写一段");
  await page.keyboard.press("Enter");
  await page.locator(".send-button.stop").waitFor();
  await page.locator(".send-button:not(.stop)").waitFor({ timeout: 180_000 });
  const streamed = await page.evaluate((from) => {
    const probe = window.__openProbe;
    const frames = probe.frames.filter((time) => time >= from);
    const gaps = frames.slice(1).map((time, i) => time - frames[i]);
    return {
      tasks: probe.longTasks.filter(([start]) => start >= from),
      gap: Math.max(...gaps),
      span: frames.at(-1) - from,
    };
  }, streamStart);

  const p = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    `conversation              ${ANSWERS} answers, ${(Buffer.byteLength(chatsJson) / 1e6).toFixed(1)} MB as JSON`,
  );
  console.log(
    `click to newest screenful ${shown ? ms(opened.shownAt - opened.clickedAt) : "not in view 30 s after it was drawn"} (goal ${OPEN_GOAL_MS})`,
  );
  console.log(`click to newest drawn     ${ms(opened.drawnAt - opened.clickedAt)}`);
  console.log(
    `longest task from click   ${ms(longest(opened.tasks))} (${opened.tasks.length} over 50 ms)`,
  );
  console.log(
    `longest task after it     ${ms(longest(afterShown))} (goal ${TASK_GOAL_MS}; ${afterShown.length} over 50 ms)`,
  );
  console.log(`messages drawn            ${count} of ${2 * ANSWERS}`);
  console.log(`DOM nodes, JS heap        ${opened.nodes}, ${(opened.heap / 1e6).toFixed(0)} MB`);
  console.log(
    `scrolling up, frame gap   median ${p(scrolled.gaps, 0.5).toFixed(1)}, p95 ${p(scrolled.gaps, 0.95).toFixed(1)}, p99 ${p(scrolled.gaps, 0.99).toFixed(1)}, max ${scrolled.gaps.at(-1).toFixed(1)} ms; longest task ${ms(longest(scrolled.tasks))}; up to answer ${scrolled.reached}, ${scrolled.drawn} messages drawn`,
  );
  console.log(
    `streaming a reply into it longest task ${ms(longest(streamed.tasks))} (${streamed.tasks.length} over 50 ms in ${(streamed.span / 1000).toFixed(1)} s), longest frame gap ${ms(streamed.gap)}`,
  );
} finally {
  await session.close();
}
