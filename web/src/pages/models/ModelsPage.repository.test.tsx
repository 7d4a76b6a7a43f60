// Downloads on the models page through the built runtime from a stand-in model
// repository on loopback (TLS under a throw-away CA, through a CONNECT proxy).
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { createHash } from "node:crypto";
import { open, readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import { storeText } from "../../strings";
import { startModelRepository, repositoryBytes } from "../../testing/modelRepository";
import type { ModelRepository } from "../../testing/modelRepository";
import { installBridge, removeBridge, startRuntime } from "../../testing/runtime";
import type { RunningRuntime } from "../../testing/runtime";

// The runtime answers slowly on a busy machine; waiting longer only costs a failing run.
configure({ asyncUtilTimeout: 20_000 });

let repository: ModelRepository;
let runtime: RunningRuntime | undefined;

beforeAll(async () => {
  repository = await startModelRepository();
});

afterEach(async () => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
  repository.release();
  repository.throttle = null;
  repository.requests.length = 0;
  repository.tunnels.length = 0;
  await runtime?.stop();
  runtime = undefined;
});

afterAll(() => repository.stop());

async function startDownloadingRuntime(): Promise<RunningRuntime> {
  runtime = await startRuntime({ env: repository.env });
  return runtime;
}

async function openPage({ connection }: RunningRuntime): Promise<void> {
  installBridge(async () => connection);
  vi.resetModules();
  const { ModelsPage } = await import("./ModelsPage");
  render(<ModelsPage />);
}

const rowOf = (name: string) => screen.getByRole("heading", { name }).closest("article")!;
const downloadState = (name: string) => rowOf(name).querySelector(".model-download-state");
const percentOf = (name: string) => downloadState(name)!.querySelector("strong")!.textContent;
const speedOf = (name: string) =>
  downloadState(name)!.querySelector(".model-download-meta")!.lastElementChild!.textContent;
const downloadButton = (name: string) =>
  rowOf(name).querySelector<HTMLElement>(".model-download-button");

interface Chunk {
  start: number;
  end: number;
  size: number;
}

// The ranged road's chunk files of one model file: "<file>.part.chunk-<start>-<end>".
async function chunksOf(home: string, filename: string): Promise<Chunk[]> {
  const folder = join(home, "models");
  const prefix = `${filename}.part.chunk-`;
  const names = (await readdir(folder)).filter((name) => name.startsWith(prefix));
  const chunks = await Promise.all(
    names.map(async (name) => {
      const [start, end] = name.slice(prefix.length).split("-").map(Number);
      return { start, end, size: (await stat(join(folder, name))).size };
    }),
  );
  return chunks.sort((a, b) => a.start - b.start);
}

it("connects, shows progress and speed, refuses a second model by name, cancels, and resumes every range where it stopped", async () => {
  const name = "Qwen3 1.7B";
  const filename = "Qwen3-1.7B-Q4_K_M.gguf";
  const size = 1282439264;
  // 4 ranges of 64 KiB every 5 ms: a percent within a second, far from the end.
  repository.throttle = { bytes: 64 * 1024, everyMs: 5 };
  const started = await startDownloadingRuntime();
  await openPage(started);
  await screen.findByRole("heading", { name });

  repository.hold();
  fireEvent.click(downloadButton(name)!);
  await waitFor(() => expect(repository.requests).toHaveLength(1));
  expect(repository.tunnels[0]).toBe("huggingface.co:443");
  expect(repository.requests[0].range).toBe("bytes=0-0");
  expect(speedOf(name)).toBe("正在连接…");
  expect(percentOf(name)).toBe("0%");
  repository.release();

  await waitFor(() => {
    expect(percentOf(name)).not.toBe("0%");
    expect(speedOf(name)).toMatch(/^\d+(\.\d)? (B|KB|MB)\/s$/);
  });
  expect(downloadState(name)!.querySelector(".model-download-meta")!.textContent).toMatch(
    / \/ 1\.2 GB/,
  );

  await act(async () => fireEvent.click(downloadButton("Qwen3.5 4B")!));
  expect(document.querySelector(".page-error")!.textContent).toBe(
    storeText.modelDownloadBusy(name),
  );

  fireEvent.click(screen.getByRole("button", { name: "取消" }));
  await waitFor(() => expect(downloadState(name)).toBeNull());
  expect(downloadButton(name)).not.toBeNull();
  await repository.idle();

  const kept = await chunksOf(started.home, filename);
  expect(kept.map(({ start, end }) => [start, end])).toEqual(
    [0, 1, 2, 3].map((k) => [k * (size / 4), (k + 1) * (size / 4) - 1]),
  );
  const resumable = kept.filter(
    (chunk) => chunk.size > 0 && chunk.size < chunk.end - chunk.start + 1,
  );
  expect(resumable.length).toBeGreaterThan(0);

  const before = repository.requests.length;
  fireEvent.click(downloadButton(name)!);
  await waitFor(() => {
    const ranges = repository.requests.slice(before).map((request) => request.range);
    for (const chunk of kept)
      expect(ranges).toContain(`bytes=${chunk.start + chunk.size}-${chunk.end}`);
  });
  fireEvent.click(screen.getByRole("button", { name: "取消" }));
  await waitFor(() => expect(downloadButton(name)).not.toBeNull());
  await repository.idle();
});

it("refuses the finished file's digest and shows the runtime's text above the list", async () => {
  // The smallest catalogue file, the image component of a model whose model
  // file is in place; an earlier download left all but its last 2 MiB, as
  // a hole, so that only the tail crosses the wire.
  const name = "Gemma 4 E4B";
  const filename = "gemma-4-E4B-it-mmproj-Q8_0.gguf";
  const size = 559874528;
  const prefix = size - 2 * 1024 * 1024;
  const started = await startDownloadingRuntime();
  await started.installFile("gemma-4-E4B-it-Q4_K_M.gguf");
  const part = await open(join(started.home, "models", `${filename}.part`), "w");
  await part.truncate(prefix);
  await part.close();
  await openPage(started);
  // What the runtime hashes: the prefix's zeros, then the stand-in's tail.
  const hash = createHash("sha256");
  const zeros = Buffer.alloc(1 << 20);
  for (let at = 0; at < prefix; at += zeros.length) {
    hash.update(zeros.subarray(0, Math.min(zeros.length, prefix - at)));
  }
  for (let at = prefix; at < size; at += 1 << 20) hash.update(repositoryBytes(at, size - at));
  const digest = hash.digest("hex");

  const complete = await waitFor(() =>
    rowOf(name).querySelector<HTMLElement>(".model-completion-actions .button.primary")!,
  );
  expect(complete.textContent).toContain("534 MB");
  fireEvent.click(complete);

  // Joining and hashing half a gigabyte takes a while on a busy machine.
  await waitFor(
    () =>
      expect(document.querySelector(".page-error")?.textContent).toBe(`模型校验失败：${digest}`),
    { timeout: 60_000 },
  );
  expect(document.querySelector(".page-error")!.nextElementSibling!.className).toBe("model-list");
  expect(repository.requests[0].range).toBe(`bytes=${prefix}-${prefix}`);
  expect(rowOf(name).querySelector(".model-completion-actions")).not.toBeNull();
}, 90_000);

interface PullTap {
  /** Progress lines that came from the runtime so far. */
  lines: number;
  /** The last progress line, as the runtime sent it. */
  lastProgress: { percent: number; completed: number; total: number } | null;
  /** Resolves with the page clock's time at which the pull's stream ended. */
  ended: Promise<number>;
}

// Reads a copy of the pull's stream as it arrives, beside the page's own reading.
function tapPull(): PullTap {
  const original = globalThis.fetch;
  let end: (at: number) => void = () => undefined;
  const tap: PullTap = { lines: 0, lastProgress: null, ended: new Promise((done) => (end = done)) };
  vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
    const response = await original(input, init);
    if (!String(input).endsWith("/v1/models/pull") || response.body === null) return response;
    const [mine, theirs] = response.body.tee();
    void (async () => {
      const reader = theirs.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        const lines = buffer.split("\n");
        buffer = lines.pop()!;
        for (const line of lines) {
          const event = JSON.parse(line);
          if (event.type !== "progress") continue;
          tap.lines++;
          tap.lastProgress = event;
        }
      }
      end(performance.now());
    })();
    return new Response(mine, { status: response.status, headers: response.headers });
  });
  return tap;
}

it("keeps up with a pull at full speed: the row shows the final figures and leaves its download state as the stream ends", async () => {
  // The image component, in full, from the stand-in at whatever speed
  // loopback gives: tens of thousands of progress lines.
  const name = "Gemma 4 E4B";
  const size = 559874528;
  const started = await startDownloadingRuntime();
  await started.installFile("gemma-4-E4B-it-Q4_K_M.gguf");
  const tap = tapPull();
  await openPage(started);
  const complete = await waitFor(() =>
    rowOf(name).querySelector<HTMLElement>(".model-completion-actions .button.primary")!,
  );
  fireEvent.click(complete);

  // Each frame the row shows the newest figures: by the time the last bytes
  // are on disk (and are being hashed) it shows all of them.
  const allBytes = `${"534 MB"} / ${"534 MB"}`;
  await waitFor(() => expect(tap.lastProgress?.completed).toBe(size), { timeout: 60_000 });
  const ending = await Promise.race([tap.ended.then(() => "ended"), delay(300).then(() => "")]);
  if (ending === "") {
    await waitFor(() => {
      expect(percentOf(name)).toBe("100%");
      expect(downloadState(name)!.querySelector(".model-download-meta")!.textContent).toContain(
        allBytes,
      );
    });
  }

  // The digest refusal is the stream's last line; the row follows within moments.
  const endedAt = await tap.ended;
  await waitFor(
    () => {
      expect(document.querySelector(".page-error")?.textContent).toMatch(
        /^模型校验失败：[0-9a-f]{64}$/,
      );
      expect(downloadState(name)).toBeNull();
    },
    { timeout: 5_000 },
  );
  expect(performance.now() - endedAt).toBeLessThan(5_000);
  expect(tap.lines).toBeGreaterThan(10_000);
  expect(rowOf(name).querySelector(".model-completion-actions")).not.toBeNull();
}, 120_000);
