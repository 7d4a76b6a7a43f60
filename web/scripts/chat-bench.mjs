// How the chat page keeps up with a fast engine: a long reply streamed at a
// steady rate into a conversation that already holds many messages, drawn by
// the built page in headless Chromium against the built runtime.
//   node scripts/chat-bench.mjs BUILD_DIR
import { engineScript, MODEL, startSession } from "./chatSession.mjs";

const PIECES = 4000;
const PIECES_PER_SECOND = 1500;
const EARLIER_MESSAGES = 200;
const GOAL_MS = 50;

// Plain words with a paragraph now and then: Markdown to parse, and text on
// screen that can be matched to the pieces without its markup.
function replyPieces() {
  const words = ["本地", "模型", "推理", "速度", "上下文", "量化", "内存", "回答"];
  return Array.from(
    { length: PIECES },
    (_, i) => words[i % words.length] + (i % 60 === 59 ? "。\n\n" : ""),
  );
}

// In the page: reads a copy of the answer stream for when each piece arrived,
// and on every frame how much of the reply is on screen.
function probe() {
  const state = { arrivals: [], frames: [], longTasks: [], running: false };
  window.__benchProbe = state;
  const visible = (text) => text.replace(/\s+/g, "").length;
  const original = window.fetch;
  window.fetch = async (...args) => {
    const response = await original(...args);
    const url = String(args[0]);
    if (!url.endsWith("/messages") || response.body === null) return response;
    const [mine, theirs] = response.body.tee();
    (async () => {
      const reader = theirs.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      let shown = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        const lines = buffer.split("\n");
        buffer = lines.pop();
        const at = performance.now();
        for (const line of lines) {
          if (line.trim() === "") continue;
          const event = JSON.parse(line);
          if (event.type !== "message") continue;
          shown += visible(event.content);
          state.arrivals.push([at, shown]);
        }
      }
    })();
    return new Response(mine, { status: response.status, headers: response.headers });
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (state.running) state.longTasks.push([entry.startTime, entry.duration]);
    }
  }).observe({ type: "longtask", buffered: true });
  const frame = (time) => {
    if (state.running) {
      const replies = document.querySelectorAll(".message.assistant");
      const last = replies[replies.length - 1];
      const text = last?.querySelector(".message-content")?.textContent ?? "";
      state.frames.push([time, visible(text)]);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const [buildDir = "../build"] = process.argv.slice(2);
const session = await startSession({
  buildDir,
  engineEnv: { FAKE_ENGINE_FLUSH_US: String(Math.round(1e6 / PIECES_PER_SECOND)) },
});
try {
  const chat = await session.api("/v1/chats", { model: MODEL.id });
  session.setAnswer(
    engineScript({
      reasoning: ["想一想"],
      answer: ["这是一段较早的回答，", "带一点 **Markdown**。"],
    }),
  );
  for (let i = 0; i < EARLIER_MESSAGES / 2; i++) {
    await session.api(`/v1/chats/${chat.id}/messages`, {
      content: `较早的问题 ${i + 1}`,
      model: MODEL.id,
      attachments: [],
    });
  }
  // A reasoning piece first: the models of this family otherwise take the whole reply for reasoning.
  session.setAnswer(engineScript({ reasoning: ["想一想"], answer: replyPieces() }));

  const { page } = session;
  await page.addInitScript(probe);
  await page.goto(`${session.origin}/c/${chat.id}`, { waitUntil: "networkidle" });
  await page
    .locator(".message")
    .nth(EARLIER_MESSAGES - 1)
    .waitFor();
  // The first layout of the long conversation is not part of the reply.
  await page.waitForTimeout(1000);
  await page.evaluate(() => (window.__benchProbe.running = true));
  await page.locator(".composer textarea").fill("写一段很长的回答");
  await page.keyboard.press("Enter");
  await page.locator(".send-button.stop").waitFor();
  await page.locator(".send-button:not(.stop)").waitFor({ timeout: 120_000 });
  await page.waitForTimeout(500);
  const { arrivals, frames, longTasks } = await page.evaluate(() => window.__benchProbe);

  // A piece is drawn in the first frame whose reply holds all text up to it.
  const latencies = [];
  let f = 0;
  let lastDrawn = 0;
  for (const [arrived, length] of arrivals) {
    while (f < frames.length && (frames[f][0] < arrived || frames[f][1] < length)) f++;
    if (f === frames.length) break;
    latencies.push(frames[f][0] - arrived);
    lastDrawn = frames[f][0];
  }
  const drawn = latencies.length;
  const arrivalSpan = (arrivals.at(-1)[0] - arrivals[0][0]) / 1000;
  const drawSpan = (lastDrawn - arrivals[0][0]) / 1000;
  const gaps = frames.slice(1).map(([time], i) => time - frames[i][0]);
  const longest = longTasks.length > 0 ? Math.max(...longTasks.map(([, d]) => d)) : 0;
  const lastPiece = latencies.at(-1);

  console.log(`earlier messages          ${EARLIER_MESSAGES}`);
  console.log(`pieces sent / drawn       ${PIECES} / ${drawn} (events read: ${arrivals.length})`);
  console.log(`pieces arriving per s     ${(arrivals.length / arrivalSpan).toFixed(0)}`);
  console.log(
    `pieces drawn per s        ${(drawn / drawSpan).toFixed(0)} (${(drawn / drawSpan / (arrivals.length / arrivalSpan)).toFixed(2)} of the arrival rate)`,
  );
  console.log(
    `piece to screen, ms       median ${percentile(latencies, 50).toFixed(1)}, p95 ${percentile(latencies, 95).toFixed(1)}, max ${Math.max(...latencies).toFixed(1)} (goal ${GOAL_MS})`,
  );
  console.log(`last piece to screen, ms  ${lastPiece.toFixed(1)}`);
  console.log(
    `longest main-thread task  ${longTasks.length === 0 ? `none over ${GOAL_MS} ms` : `${longest.toFixed(0)} ms (${longTasks.length} over ${GOAL_MS} ms)`}`,
  );
  console.log(`longest frame gap, ms     ${Math.max(...gaps).toFixed(1)}`);
  const t0 = arrivals[0][0];
  const late = longTasks.map(
    ([start, duration]) => `${(start - t0).toFixed(0)}+${duration.toFixed(0)}`,
  );
  if (late.length > 0)
    console.log(`long tasks, ms after the first piece + length: ${late.join(" ")}`);
} finally {
  await session.close();
}
