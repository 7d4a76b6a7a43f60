// What answers in the shapes small local models produce cost the chat page:
// each stored as the newest answer of a conversation and opened from the
// conversation list by the built page in headless Chromium, then two of them
// streamed. For each it prints the time from the click until the answer's end
// is drawn in view, the longest main-thread task, and whether it was drawn as
// Markdown (and how long after the click) or as plain text.
//   node scripts/answer-shapes-bench.mjs BUILD_DIR
import { engineScript, MODEL, startSession } from "./chatSession.mjs";

/** How long a shape may take to open before the bench gives up on it. */
const OPEN_LIMIT_MS = 30_000;
const OPEN_GOAL_MS = 300;
const TASK_GOAL_MS = 100;

const rows = (n) =>
  "| 序号 | 名称 | 数值 |\n| --- | --- | --- |\n" +
  Array.from({ length: n }, (_, i) => `| ${i} | 第 ${i} 行 | ${(i * 37) % 1000} |`).join("\n");

const ordinary = [
  "## 本地模型怎么选",
  "本地模型在这台电脑上运行，回答不离开本机。其中 **量化** 与 `上下文` 决定内存。",
  "- 第一点\n- 第二点\n  - 细节一\n  - 细节二\n- 第三点",
  "```js\nconst a = 1;\nconst b = a * 2;\n```",
  "| 格式 | 体积 | 速度 |\n| --- | --- | --- |\n| Q4 | 小 | 快 |\n| Q8 | 大 | 慢 |",
  "> 引用一句话。",
  "这个回答到此结束。",
].join("\n\n");

function listOfBytes(bytes) {
  const items = [];
  for (let i = 0, size = 0; size < bytes; i++) {
    const item = `- 第 ${i} 项：本地模型在这台电脑上运行，回答不离开本机。`;
    items.push(item);
    size += Buffer.byteLength(item) + 1;
  }
  return items.join("\n");
}

const repeatTo = (unit, bytes) => unit.repeat(Math.ceil(bytes / Buffer.byteLength(unit)));

// name, answer, the text its end shows, what it shows as Markdown, earlier questions.
const SHAPES = [
  { name: "ordinary answer", answer: ordinary, tail: "到此结束", form: "table, pre, li" },
  { name: "table of 10,000 rows", answer: rows(10_000), tail: "第 9999 行", form: "td" },
  {
    name: "list of 1,000 items, a sub-item each",
    answer: Array.from({ length: 1000 }, (_, i) => `- 第 ${i} 项\n  - 子项 ${i}`).join("\n"),
    tail: "子项 999",
    form: "li li",
  },
  {
    name: "60 KB list, newest of 200 messages",
    answer: listOfBytes(60_000),
    tail: "回答不离开本机",
    form: "li",
    earlier: 99,
  },
  { name: "`word *a* ` to 2 MB", answer: repeatTo("word *a* ", 2 << 20), tail: "word", form: "em" },
  {
    name: "`word *a* ` to 256 KB",
    answer: repeatTo("word *a* ", 256 << 10),
    tail: "word",
    form: "em",
  },
  {
    name: "10,000 `*`, `a`, 10,000 `*`",
    answer: `${"*".repeat(10_000)}a${"*".repeat(10_000)}`,
    tail: "a",
    form: "em, strong",
  },
  { name: "`&amp;` 100,000 times", answer: "&amp;".repeat(100_000), tail: "&", form: "p" },
  {
    name: "footnote reference 100,000 times",
    answer: `${"见[^1]".repeat(100_000)}\n\n[^1]: 注释`,
    tail: "注释",
    form: "sup",
  },
  {
    name: "footnote reference to 256 KB",
    answer: `${repeatTo("见[^1]", 256 << 10)}\n\n[^1]: 注释`,
    tail: "注释",
    form: "sup",
  },
  {
    name: "one 2 MB line of Chinese",
    answer: repeatTo("本地模型在这台电脑上运行回答不离开本机", 2 << 20),
    tail: "本机",
    form: "p",
  },
  {
    name: "one 256 KB line of Chinese",
    answer: repeatTo("本地模型在这台电脑上运行回答不离开本机", 256 << 10),
    tail: "本机",
    form: "p",
  },
  {
    name: "3,000 quotes behind a bare CR",
    answer: `甲\r${"> ".repeat(3000)}乙`,
    tail: "乙",
    form: "blockquote",
  },
];

// In the page: the long tasks, and on each frame whether the newest answer's
// end is in view at the bottom of the list.
function probe() {
  const state = { clickedAt: 0, shownAt: 0, formAt: 0, tail: "", form: "", longTasks: [] };
  window.__shapeProbe = state;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) state.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
  const frame = () => {
    if (state.clickedAt > 0 && state.shownAt === 0) {
      const list = document.querySelector(".messages");
      const last = [...document.querySelectorAll("article.message.assistant")].at(-1);
      const end = last?.querySelector(".message-content > :last-child") ?? null;
      const content = last?.querySelector(".message-content") ?? null;
      const text = (end ?? content)?.textContent ?? "";
      if (list !== null && text.slice(-200).includes(state.tail)) {
        const box = (end ?? content).getBoundingClientRect();
        const view = list.getBoundingClientRect();
        if (box.bottom <= view.bottom + 1 && box.bottom > view.top)
          state.shownAt = performance.now();
      }
    }
    if (state.clickedAt > 0 && state.formAt === 0 && state.form !== "") {
      const last = [...document.querySelectorAll("article.message.assistant")].at(-1);
      if (last?.querySelector(state.form) && !last.querySelector(".plain-block"))
        state.formAt = performance.now();
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function storedChats() {
  const at = (i) => new Date(Date.UTC(2026, 0, 1, 10, 0, i)).toISOString();
  const chats = {};
  SHAPES.forEach((shape, n) => {
    const messages = [];
    let t = 0;
    for (let i = 0; i < (shape.earlier ?? 0); i++) {
      messages.push({ id: `q${n}-${i}`, role: "user", content: `问题 ${i}`, created_at: at(t++) });
      messages.push({
        id: `a${n}-${i}`,
        role: "assistant",
        content: ordinary,
        model: MODEL.id,
        created_at: at(t++),
      });
    }
    messages.push({ id: `q${n}`, role: "user", content: shape.name, created_at: at(t++) });
    messages.push({
      id: `a${n}`,
      role: "assistant",
      content: shape.answer,
      model: MODEL.id,
      created_at: at(t++),
    });
    chats[`shape${n}`] = {
      id: `shape${n}`,
      title: titleOf(n),
      model: MODEL.id,
      created_at: at(0),
      updated_at: at(1000 - n),
      messages,
    };
  });
  return JSON.stringify(chats, null, 2);
}

/** A conversation's title in the list; no title holds another. */
const titleOf = (n) => `形状 ${String(n).padStart(2, "0")}号`;

const longest = (tasks) => (tasks.length === 0 ? 0 : Math.max(...tasks.map(([, d]) => d)));
const total = (tasks) => tasks.reduce((sum, [, d]) => sum + d, 0);
const ms = (value) => `${value.toFixed(0)} ms`;
const within = (promise, limit) =>
  Promise.race([promise, new Promise((done) => setTimeout(() => done(null), limit))]);

/** Opens one stored conversation in a fresh tab; null figures when the page hung. */
async function openShape(context, origin, shape, n) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  try {
    await page.addInitScript(probe);
    await page.goto(`${origin}/`, { waitUntil: "networkidle" });
    const item = page.locator(".conversation-main", { hasText: titleOf(n) });
    await item.waitFor({ timeout: 60_000 });
    await page.waitForTimeout(500);
    await page.evaluate(
      ([tail, title, form]) => {
        const probe = window.__shapeProbe;
        probe.tail = tail;
        probe.form = form;
        probe.clickedAt = performance.now();
        const items = [...document.querySelectorAll(".conversation-main")];
        items.find((element) => element.textContent.includes(title)).click();
      },
      [shape.tail, titleOf(n), shape.form],
    );
    const started = Date.now();
    let shown = false;
    while (Date.now() - started < OPEN_LIMIT_MS) {
      const state = await within(
        page.evaluate(() => window.__shapeProbe.shownAt > 0),
        OPEN_LIMIT_MS,
      );
      if (state === null) break;
      if (state) {
        shown = true;
        break;
      }
      await page.waitForTimeout(100);
    }
    if (!shown) return { shown: false, errors };
    // A block parsed in the worker shows as text until then.
    await within(
      page
        .waitForFunction(() => window.__shapeProbe.formAt > 0, null, {
          timeout: OPEN_LIMIT_MS,
          polling: 100,
        })
        .catch(() => undefined),
      OPEN_LIMIT_MS + 5_000,
    );
    // What the rest of the drawing costs: two quiet seconds after that.
    await page.waitForTimeout(2000);
    const figures = await within(
      page.evaluate((form) => {
        const probe = window.__shapeProbe;
        const last = [...document.querySelectorAll("article.message.assistant")].at(-1);
        const plain = last.querySelector(".message-content.plain") !== null;
        return {
          open: probe.shownAt - probe.clickedAt,
          drawnAt: probe.formAt - probe.clickedAt,
          tasks: probe.longTasks.filter(([start]) => start >= probe.clickedAt),
          form: plain ? "plain text" : last.querySelector(form) ? "Markdown" : "neither",
        };
      }, shape.form),
      OPEN_LIMIT_MS,
    );
    return figures === null ? { shown: false, errors } : { shown: true, errors, ...figures };
  } finally {
    await within(page.close({ runBeforeUnload: false }), 10_000);
  }
}

/** Streams `pieces` as a new conversation's answer and reports its long tasks. */
async function streamShape(session, pieces, tail) {
  const page = await session.page.context().newPage();
  try {
    await page.addInitScript(probe);
    await page.goto(`${session.origin}/`, { waitUntil: "networkidle" });
    await page.locator(".composer-model-button", { hasText: "Qwen3" }).waitFor();
    session.setAnswer(engineScript({ reasoning: ["嗯"], answer: pieces }));
    await page.locator(".composer textarea").fill("写一个很长的回答");
    const from = await page.evaluate(() => performance.now());
    await page.keyboard.press("Enter");
    await page.locator(".send-button.stop").waitFor();
    await page.locator(".send-button:not(.stop)").waitFor({ timeout: 300_000 });
    await page
      .waitForFunction(
        (end) =>
          [...document.querySelectorAll("article.message.assistant")]
            .at(-1)
            ?.textContent.includes(end),
        tail,
        { timeout: 60_000, polling: 100 },
      )
      .catch(() => undefined);
    const to = await page.evaluate(() => performance.now());
    const tasks = await page.evaluate(
      (start) => window.__shapeProbe.longTasks.filter(([at]) => at >= start),
      from,
    );
    return { span: to - from, tasks };
  } finally {
    await within(page.close({ runBeforeUnload: false }), 10_000);
  }
}

const [buildDir = "../build"] = process.argv.slice(2);
const session = await startSession({
  buildDir,
  homeFiles: { "chats.json": storedChats() },
  // About a thousand pieces a second, as a fast small model writes.
  engineEnv: { FAKE_ENGINE_FLUSH_US: "1000" },
});
try {
  const context = session.page.context();
  console.log(
    `opening a conversation whose newest answer has the shape (goal: end in view within ${OPEN_GOAL_MS} ms, no task over ${TASK_GOAL_MS} ms)`,
  );
  for (const [n, shape] of SHAPES.entries()) {
    const kb = (Buffer.byteLength(shape.answer) / 1024).toFixed(0);
    const label = `${shape.name} (${kb} KB)`.padEnd(48);
    const result = await openShape(context, session.origin, shape, n);
    const failed = result.errors.length > 0 ? `; page error: ${result.errors[0].slice(0, 60)}` : "";
    if (!result.shown) {
      console.log(`${label} not drawn in ${OPEN_LIMIT_MS / 1000} s${failed}`);
      continue;
    }
    console.log(
      `${label} open ${ms(result.open).padStart(8)}, longest task ${ms(longest(result.tasks)).padStart(8)} (${result.tasks.length} over 50 ms), ${result.form}${result.form === "Markdown" && result.drawnAt > 0 ? ` in ${ms(result.drawnAt)}` : ""}${failed}`,
    );
  }

  console.log("streaming an answer (about a thousand pieces a second)");
  const code = Array.from(
    { length: 13_000 },
    (_, i) => `const value${i} = ${i} * 2; // 第 ${i} 行`,
  );
  const codeText = `\`\`\`js\n${code.join("\n")}\n\`\`\`\n`;
  const codePieces = Array.from({ length: 3000 }, (_, i) =>
    codeText.slice(
      Math.floor((i * codeText.length) / 3000),
      Math.floor(((i + 1) * codeText.length) / 3000),
    ),
  );
  const tableLines = rows(3000).split("\n");
  const streams = [
    [
      `code block of ${(codeText.length / 1024).toFixed(0)} KB in 3,000 pieces`,
      codePieces,
      "第 12999 行",
    ],
    ["table of 3,000 rows, a row a piece", tableLines.map((line) => `${line}\n`), "第 2999 行"],
  ];
  for (const [name, pieces, tail] of streams) {
    const { span, tasks } = await streamShape(session, pieces, tail);
    console.log(
      `${name.padEnd(48)} longest task ${ms(longest(tasks)).padStart(8)}, long tasks ${ms(total(tasks))} in all (${tasks.length}), ${(span / 1000).toFixed(1)} s to the end`,
    );
  }
} finally {
  await session.close();
}
