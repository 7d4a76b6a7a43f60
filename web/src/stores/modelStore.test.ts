import type { ServerResponse } from "node:http";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Model } from "../api";
import { storeText } from "../strings";
import {
  installBridge,
  removeBridge,
  startPeer,
  startRuntime,
  startSilentProxy,
  type PeerHandler,
} from "../testing/runtime";

// A page load of its own: fresh stores whose client asks the given connection.
async function load(connection: { base_url: string; token: string }) {
  installBridge(async () => connection);
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

const CLIENT_FIELDS = [
  "downloading",
  "download_progress",
  "download_completed",
  "download_total",
  "download_speed",
];

describe("ModelStore against the runtime", () => {
  it("downloads with progress, then shows the runtime's fresh record without client fields", async () => {
    const runtime = await startRuntime();
    try {
      const { useModelStore } = await load(runtime.connection);
      await useModelStore.getState().refresh();
      expect(useModelStore.getState()).toMatchObject({ initialized: true, loading: false });
      await runtime.installFile("Qwen3-1.7B-Q4_K_M.gguf");

      const seen: (Model | undefined)[] = [];
      const unsubscribe = useModelStore.subscribe((state) =>
        seen.push(state.models.find((model) => model.id === "qwen3-1.7b-q4")),
      );
      await useModelStore.getState().download("qwen3-1.7b-q4");
      unsubscribe();

      expect(seen[0]).toMatchObject({ downloading: true, download_progress: 0 });
      expect(seen).toContainEqual(
        expect.objectContaining({
          downloading: true,
          download_progress: 100,
          download_completed: 1,
          download_total: 1,
          download_speed: 0,
        }),
      );
      const state = useModelStore.getState();
      const record = state.models.find((model) => model.id === "qwen3-1.7b-q4")!;
      expect(record.installed).toBe(true);
      for (const field of CLIENT_FIELDS) expect(record).not.toHaveProperty(field);
      expect(state.activeDownloadId).toBeNull();
      // Cancelling a download that has ended changes nothing.
      useModelStore.getState().cancelDownload("qwen3-1.7b-q4");
      expect(useModelStore.getState()).toBe(state);

      // Delete, then the list shows it gone; deleting it again is refused.
      await useModelStore.getState().remove("qwen3-1.7b-q4");
      const removed = useModelStore.getState().models.find((model) => model.id === "qwen3-1.7b-q4");
      expect(removed?.installed).toBe(false);
      await expect(useModelStore.getState().remove("no-such-model")).rejects.toThrow("未知模型");
      expect(useModelStore.getState().error).toBe("未知模型");
    } finally {
      await runtime.stop();
    }
  });

  it("refuses a second download with the running model's name; cancel leaves error as it was", async () => {
    // Through a proxy that never answers, a pull runs until it is cancelled.
    const proxy = await startSilentProxy();
    const runtime = await startRuntime({ env: { HTTPS_PROXY: proxy.url } });
    try {
      const { useModelStore } = await load(runtime.connection);
      const first = useModelStore.getState().download("qwen3.5-4b-q4");
      const firstFailure = first.catch((e: unknown) => e);

      // The list is not loaded yet: the running model has no name to show.
      await expect(useModelStore.getState().download("qwen3-1.7b-q4")).rejects.toThrow(
        storeText.modelDownloadBusy(storeText.anotherModel),
      );
      await useModelStore.getState().refresh();
      await expect(useModelStore.getState().downloadVision("qwen3.5-9b-q4")).rejects.toThrow(
        storeText.visionDownloadBusy("Qwen3.5 4B"),
      );
      const refusal = storeText.modelDownloadBusy("Qwen3.5 4B");
      await expect(useModelStore.getState().download("qwen3-1.7b-q4")).rejects.toThrow(refusal);
      expect(useModelStore.getState().error).toBe(refusal);
      // The same model again ends at once and starts nothing.
      const fetchSpy = vi.spyOn(globalThis, "fetch");
      await useModelStore.getState().download("qwen3.5-4b-q4");
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(useModelStore.getState().activeDownloadId).toBe("qwen3.5-4b-q4");

      useModelStore.getState().cancelDownload("qwen3-1.7b-q4");
      useModelStore.getState().cancelDownload("qwen3.5-4b-q4");
      const failure = await firstFailure;
      expect((failure as Error).name).toBe("AbortError");
      const after = useModelStore.getState();
      expect(after.error).toBe(refusal);
      expect(after.activeDownloadId).toBeNull();
      expect(after.models.find((model) => model.id === "qwen3.5-4b-q4")?.downloading).toBe(false);
      // The same model downloads anew, and its cancel reaches the new download.
      const again = useModelStore.getState().download("qwen3.5-4b-q4");
      const againFailure = again.catch((e: unknown) => e);
      expect(useModelStore.getState().activeDownloadId).toBe("qwen3.5-4b-q4");
      useModelStore.getState().cancelDownload("qwen3.5-4b-q4");
      expect(((await againFailure) as Error).name).toBe("AbortError");
      expect(useModelStore.getState().activeDownloadId).toBeNull();
    } finally {
      await runtime.stop();
      await proxy.stop();
    }
  });

  it("keeps a failed download's text and ends its download state", async () => {
    const runtime = await startRuntime();
    try {
      const { useModelStore } = await load(runtime.connection);
      await useModelStore.getState().refresh();
      await expect(useModelStore.getState().downloadVision("qwen3.5-4b-q4")).rejects.toThrow(
        "请先下载模型",
      );
      const state = useModelStore.getState();
      expect(state.error).toBe("请先下载模型");
      expect(state.activeDownloadId).toBeNull();
      expect(state.models.find((model) => model.id === "qwen3.5-4b-q4")).toMatchObject({
        downloading: false,
        download_progress: 0,
      });
    } finally {
      await runtime.stop();
    }
  });
});

describe("ModelStore with a scripted download stream", () => {
  const model = { id: "m", name: "M", installed: false } as Model;

  // Serves the model list, and the pull by `pull`.
  function catalogue(pull: (response: ServerResponse) => void): PeerHandler {
    return (request, response) => {
      if (request.url === "/v1/models") {
        response
          .writeHead(200, { "Content-Type": "application/json" })
          .end(JSON.stringify({ models: [{ ...model, installed: true }] }));
      } else {
        response.writeHead(200, { "Content-Type": "application/x-ndjson" });
        pull(response);
      }
    };
  }

  it("smooths the speed, measures only forward steps and keeps the percent as sent", async () => {
    const steps = [
      // completed, page clock (ms), speed the store shows after it
      { completed: 0, at: 1000, speed: 0 },
      { completed: 1000, at: 1500, speed: 2000 },
      { completed: 4000, at: 2500, speed: 0.7 * 2000 + 0.3 * 3000 },
      { completed: 3500, at: 3000, speed: 2300 }, // went back: not measured
      { completed: 4500, at: 3500, speed: 0.7 * 2300 + 0.3 * 2000 }, // from the lower count
      { completed: 4600, at: 3500, speed: 2210 }, // no time passed: not measured
      { completed: 5000, at: 3500.02, speed: 2210 }, // the same burst: not measured
      { completed: 6500, at: 4000, speed: 0.7 * 2210 + 0.3 * 4000 }, // over the whole burst
    ];
    let stream: ServerResponse | undefined;
    const peer = await startPeer(catalogue((response) => (stream = response)));
    try {
      const { useModelStore } = await load(peer.connection);
      const { clock } = await import("./clock");
      useModelStore.setState({ models: [model] });
      const now = vi.spyOn(clock, "now").mockReturnValueOnce(0);
      for (const { at } of steps) now.mockReturnValueOnce(at);

      const running = useModelStore.getState().download("m");
      await vi.waitFor(() => expect(stream).toBeDefined());
      // One line at a time, each once the store shows the one before: the
      // store applies only the newest of the lines that came within a frame.
      const shown: Model[] = [];
      for (const [i, { completed }] of steps.entries()) {
        const percent = i === steps.length - 1 ? 104 : i * 20;
        stream!.write(JSON.stringify({ type: "progress", percent, completed, total: 4400 }) + "\n");
        await vi.waitFor(() =>
          expect(useModelStore.getState().models[0].download_completed).toBe(completed),
        );
        shown.push(useModelStore.getState().models[0]);
      }
      stream!.end();
      await running;

      expect(shown.map((record) => record.download_speed)).toEqual(steps.map((s) => s.speed));
      expect(shown.every((record) => record.downloading)).toBe(true);
      expect(shown.at(-1)).toMatchObject({ download_progress: 104, download_completed: 6500 });
      expect(useModelStore.getState().models).toEqual([{ ...model, installed: true }]);
    } finally {
      await peer.stop();
    }
  });

  it("takes every line of a burst, and shows the newest of them once, then the end at once", async () => {
    const lines = 5000;
    const body = Array.from({ length: lines }, (_, i) =>
      JSON.stringify({
        type: "progress",
        percent: Math.floor(i / 50),
        completed: i + 1,
        total: lines,
      }),
    ).join("\n");
    let stream: ServerResponse | undefined;
    const peer = await startPeer(catalogue((response) => (stream = response)));
    try {
      const { useModelStore } = await load(peer.connection);
      useModelStore.setState({ models: [model] });
      const seen: Model[] = [];
      const unsubscribe = useModelStore.subscribe((state) => seen.push(state.models[0]));
      const running = useModelStore.getState().download("m");
      await vi.waitFor(() => expect(stream).toBeDefined());
      stream!.write(body + "\n");
      await vi.waitFor(() =>
        expect(useModelStore.getState().models[0].download_completed).toBe(lines),
      );
      // The start, then few updates for thousands of lines, the last with the newest figures.
      const updates = seen.filter((record) => record.download_completed !== undefined);
      expect(updates.length).toBeLessThan(10);
      expect(updates.at(-1)).toMatchObject({
        downloading: true,
        download_progress: 99,
        download_total: lines,
      });

      // The failure line right behind the progress ends the download state at once.
      seen.length = 0;
      stream!.end(
        JSON.stringify({ type: "progress", percent: 100, completed: lines, total: lines }) +
          '\n{"type":"error","error":"模型校验失败：00"}\n',
      );
      await expect(running).rejects.toThrow("模型校验失败：00");
      unsubscribe();
      expect(useModelStore.getState().models[0]).toMatchObject({
        downloading: false,
        download_progress: 100,
      });
      expect(seen.at(-1)!.downloading).toBe(false);
      // Nothing of the pull comes after its end.
      await new Promise((done) => setTimeout(done, 200));
      expect(useModelStore.getState().models[0].downloading).toBe(false);
    } finally {
      await peer.stop();
    }
  });

  it("refresh during a download keeps downloading and the percent, not the bytes", async () => {
    let hold: ServerResponse | undefined;
    const peer = await startPeer(
      catalogue((response) => {
        hold = response;
        response.write('{"type":"progress","percent":40,"completed":400,"total":1000}\n');
      }),
    );
    try {
      const { useModelStore } = await load(peer.connection);
      useModelStore.setState({ models: [model] });
      const running = useModelStore.getState().download("m");
      await new Promise<void>((seen) => {
        const unsubscribe = useModelStore.subscribe((state) => {
          if (state.models[0].download_completed !== 400) return;
          unsubscribe();
          seen();
        });
      });
      await useModelStore.getState().refresh();
      const record = useModelStore.getState().models[0];
      expect(record).toMatchObject({ installed: true, downloading: true, download_progress: 40 });
      expect(record).not.toHaveProperty("download_completed");
      expect(record).not.toHaveProperty("download_speed");

      hold?.end();
      await running;
      expect(useModelStore.getState().models[0]).not.toHaveProperty("downloading");
    } finally {
      await peer.stop();
    }
  });

  it("cancelDownload of a model that is not downloading does nothing", async () => {
    const { useModelStore } = await load({ base_url: "http://127.0.0.1:9", token: "" });
    const before = useModelStore.getState();
    useModelStore.getState().cancelDownload("m");
    expect(useModelStore.getState()).toBe(before);
  });
});
