import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Model, OnProgress } from "../../api";
import { apiDeleteModel, apiListModels, apiPullModel } from "../../api";
import { clock } from "../../stores/clock";
import { useModelStore } from "../../stores";
import { storeText } from "../../strings";
import { model } from "../../testing/models";
import { ModelsPage } from "./ModelsPage";

vi.mock("../../api", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../api")>()),
  apiListModels: vi.fn(),
  apiPullModel: vi.fn(),
  apiDeleteModel: vi.fn(),
}));

const GIB = 1024 ** 3;
const listModels = vi.mocked(apiListModels);
const pullModel = vi.mocked(apiPullModel);
const deleteModel = vi.mocked(apiDeleteModel);

// The catalogue the runtime would answer with; tests change it between loads.
let catalogue: Model[] = [];

beforeEach(() => {
  useModelStore.setState(useModelStore.getInitialState());
  listModels.mockImplementation(async () => catalogue);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  listModels.mockReset();
  pullModel.mockReset();
  deleteModel.mockReset();
});

async function openPage() {
  const view = render(<ModelsPage />);
  await screen.findByText(modelsFirstName());
  return view;
}

const modelsFirstName = () => catalogue.find((m) => m.recommended || m.installed)!.name;

const rowOf = (name: string) => screen.getByRole("heading", { name }).closest("article")!;

const catalogCount = () => document.querySelector(".catalog-count")?.textContent;
const downloadButton = (name: string) =>
  rowOf(name).querySelector(".model-download-button")?.textContent ?? null;
const shownNames = () => screen.queryAllByRole("heading", { level: 2 }).map((h) => h.textContent);

describe("the memory chips", () => {
  beforeEach(() => {
    catalogue = [
      model({ id: "small", name: "Small", min_memory: 4 * GIB, installed: true }),
      model({ id: "twelve", name: "Twelve", min_memory: 12 * GIB }),
      model({ id: "sixteen", name: "Sixteen", min_memory: 16 * GIB }),
      model({ id: "old", name: "Old", min_memory: 32 * GIB, recommended: false, installed: true }),
      model({ id: "huge", name: "Huge", min_memory: 64 * GIB }),
      model({ id: "hidden", name: "Hidden", min_memory: 8 * GIB, recommended: false }),
    ];
  });

  it("show the catalogue models that pass each chip; the count ignores the chip", async () => {
    await openPage();
    const chips = within(screen.getByLabelText("按内存筛选模型"));
    expect(catalogCount()).toBe("5 款精选");
    const table: [string, string[]][] = [
      ["全部推荐", ["Small", "Twelve", "Sixteen", "Old", "Huge"]],
      ["已安装", ["Small", "Old"]],
      ["8GB", ["Small"]],
      ["16GB", ["Sixteen"]],
      ["24GB", []],
      ["32GB+", ["Old", "Huge"]],
    ];
    for (const [label, names] of table) {
      fireEvent.click(chips.getByText(label));
      expect(chips.getByText(label).className, label).toBe("active");
      expect(shownNames(), label).toEqual(names);
      expect(screen.queryByText("这个筛选条件下暂无模型") !== null, label).toBe(names.length === 0);
      expect(catalogCount()).toBe("5 款精选");
    }
  });

  it("list a model that is not recommended only while it is installed", async () => {
    await openPage();
    expect(shownNames()).toContain("Old");
    catalogue = catalogue.map((m) => (m.id === "old" ? { ...m, installed: false } : m));
    await act(() => useModelStore.getState().refresh());
    expect(shownNames()).not.toContain("Old");
    expect(catalogCount()).toBe("4 款精选");
  });

  it("start again at 全部推荐 when the page is opened again", async () => {
    const first = await openPage();
    fireEvent.click(screen.getByText("16GB"));
    expect(shownNames()).toEqual(["Sixteen"]);
    first.unmount();
    render(<ModelsPage />);
    expect(screen.getByText("全部推荐").className).toBe("active");
    expect(shownNames()).toHaveLength(5);
  });
});

it("draws a row's specs, badges and source", async () => {
  catalogue = [
    model({
      name: "Vision",
      provider: "Google",
      tier: "flagship",
      recommendation: "均衡",
      capabilities: ["图片理解", "长文"],
      supports_image: true,
      size: 3 * GIB,
      vision_size: GIB / 2,
      min_memory: 8 * GIB,
      parameters: "12B",
      quantization: "Q4_K_M",
      context_length: 32768,
      source: "示例仓库",
      license: "Apache-2.0",
      installed: true,
      vision_installed: true,
    }),
  ];
  await openPage();
  const row = rowOf("Vision");
  expect(row.className).toBe("model-row tier-flagship");
  expect(row.querySelector(".model-symbol")!.textContent).toBe("G");
  expect(row.querySelector(".installed-badge")!.textContent).toBe(" 已安装");
  expect(row.querySelector(".model-source")!.textContent).toBe("示例仓库 · Apache-2.0");
  const specs = [...row.querySelectorAll(".model-specs > span")].map((span) => [
    span.querySelector("strong")!.textContent,
    span.querySelector("small")!.textContent,
  ]);
  expect(specs).toEqual([
    ["3.5 GB", "完整下载"],
    ["8.0 GB", "建议内存"],
    ["12B", "Q4_K_M"],
    ["32K", "默认上下文"],
  ]);
  expect(row.querySelector(".installed-actions")!.textContent).toBe(" 可在聊天中选择");
});

describe("a download", () => {
  // A pull the test drives: it reports what the test sends and ends when
  // the test says, or with an abort when the page cancels.
  let progress: OnProgress = () => undefined;
  let finish: (failure?: Error) => void = () => undefined;

  beforeEach(() => {
    catalogue = [
      model({
        id: "a",
        name: "Alpha",
        size: 900 * 1024 * 1024,
        supports_image: true,
        vision_size: 100 * 1024 * 1024,
      }),
      model({ id: "b", name: "Beta", size: 2 * GIB }),
    ];
    pullModel.mockImplementation(
      (_id, signal, onProgress) =>
        new Promise<void>((done, fail) => {
          progress = onProgress;
          finish = (failure) => (failure ? fail(failure) : done());
          signal.addEventListener("abort", () => fail(new DOMException("aborted", "AbortError")));
        }),
    );
  });

  const state = () => rowOf("Alpha").querySelector(".model-download-state");
  const bar = () => state()!.querySelector<HTMLElement>(".progress > span")!;
  const meta = () => state()!.querySelector(".model-download-meta")!.textContent;

  it("connects, then shows progress and speed with the bar held within 0-100%", async () => {
    await openPage();
    fireEvent.click(within(rowOf("Alpha")).getByText("下载 1000 MB"));
    expect(pullModel).toHaveBeenCalledWith("a", expect.any(AbortSignal), expect.any(Function));
    expect(state()!.textContent).toContain("正在下载0%");
    // Before the total is known the full download size stands in for it.
    expect(meta()).toBe("0 B / 1000 MB正在连接…");
    expect(bar().style.width).toBe("0%");

    const now = vi.spyOn(clock, "now");
    // percent sent, bytes, ms on the page clock -> number, bar, meta line
    const table: [number, number, number, string, string, string][] = [
      [10, 100 * 1024 * 1024, 0, "10%", "10%", "100 MB / 1000 MB正在连接…"],
      [30, 300 * 1024 * 1024, 1000, "30%", "30%", "300 MB / 1000 MB200 MB/s"],
      [104, 1040 * 1024 * 1024, 2000, "100%", "100%", "1.0 GB / 1000 MB362 MB/s"],
    ];
    for (const [percent, completed, ms, number, width, line] of table) {
      now.mockReturnValue(ms);
      act(() => progress(percent, completed, 1000 * 1024 * 1024));
      // The row shows the newest figures from the next frame on.
      await act(() => new Promise<void>((drawn) => requestAnimationFrame(() => drawn())));
      expect(state()!.querySelector("strong")!.textContent).toBe(number);
      expect(bar().style.width).toBe(width);
      expect(meta()).toBe(line);
    }

    catalogue = catalogue.map((m) =>
      m.id === "a" ? { ...m, installed: true, vision_installed: true } : m,
    );
    await act(async () => finish());
    expect(state()).toBeNull();
    expect(rowOf("Alpha").querySelector(".installed-actions")).not.toBeNull();
  });

  it("cancels back to the download button without an error", async () => {
    await openPage();
    fireEvent.click(within(rowOf("Alpha")).getByText("下载 1000 MB"));
    await act(async () => fireEvent.click(within(rowOf("Alpha")).getByText("取消")));
    expect(state()).toBeNull();
    expect(downloadButton("Alpha")).toBe(" 下载 1000 MB");
    expect(document.querySelector(".page-error")).toBeNull();
  });

  it("shows the refusal of a second download and a failed download's text above the list", async () => {
    await openPage();
    fireEvent.click(within(rowOf("Alpha")).getByText("下载 1000 MB"));
    await act(async () => fireEvent.click(within(rowOf("Beta")).getByText("下载 2.0 GB")));
    expect(document.querySelector(".page-error")!.textContent).toBe(
      storeText.modelDownloadBusy("Alpha"),
    );
    expect(pullModel).toHaveBeenCalledTimes(1);
    expect(state()).not.toBeNull();

    await act(async () => finish(new Error("模型文件校验失败")));
    expect(document.querySelector(".page-error")!.textContent).toBe("模型文件校验失败");
    expect(downloadButton("Alpha")).toBe(" 下载 1000 MB");
  });

  it("completes a missing image component through the same pull", async () => {
    catalogue = [{ ...catalogue[0], installed: true, vision_installed: false }];
    await openPage();
    const row = within(rowOf("Alpha"));
    expect(rowOf("Alpha").querySelector(".model-completion-actions span")?.textContent).toBe(
      "文字可用，图片能力尚未完整安装",
    );
    fireEvent.click(row.getByText("补全图片能力 100 MB"));
    expect(pullModel).toHaveBeenCalledWith("a", expect.any(AbortSignal), expect.any(Function));
    expect(state()).not.toBeNull();
  });
});

describe("deleting", () => {
  beforeEach(() => {
    catalogue = [
      model({ id: "a", name: "Alpha", installed: true }),
      model({ id: "v", name: "Vision", installed: true, supports_image: true, vision_size: 10 }),
    ];
    deleteModel.mockImplementation(async (id) => {
      catalogue = catalogue.map((m) => (m.id === id ? { ...m, installed: false } : m));
    });
  });

  it.each([
    ["installed", "Alpha"],
    ["without its image component", "Vision"],
  ])("a model %s asks first: declining keeps it, confirming removes it", async (_case, name) => {
    await openPage();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(within(rowOf(name)).getByTitle("删除模型"));
    expect(confirm).toHaveBeenCalledWith(`删除 ${name}？之后可以重新下载。`);
    expect(deleteModel).not.toHaveBeenCalled();
    expect(rowOf(name).querySelector(".installed-badge")).not.toBeNull();

    confirm.mockReturnValue(true);
    await act(async () => fireEvent.click(within(rowOf(name)).getByTitle("删除模型")));
    expect(deleteModel).toHaveBeenCalledWith(name === "Alpha" ? "a" : "v");
    expect(rowOf(name).querySelector(".installed-badge")).toBeNull();
    expect(rowOf(name).querySelector(".model-download-button")).not.toBeNull();
  });

  it("shows a failed delete's text above the list and keeps the model", async () => {
    deleteModel.mockRejectedValue(new Error("模型正在使用"));
    await openPage();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await act(async () => fireEvent.click(within(rowOf("Alpha")).getByTitle("删除模型")));
    expect(document.querySelector(".page-error")!.textContent).toBe("模型正在使用");
    expect(rowOf("Alpha").querySelector(".installed-badge")).not.toBeNull();
  });
});
