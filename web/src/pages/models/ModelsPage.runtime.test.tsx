// The models page against the built runtime: the install state comes from a
// model file placed in the data folder, as a finished download leaves it.
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { access } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, expect, it, vi } from "vitest";
import type { Model } from "../../api";
import { storeText } from "../../strings";
import { installBridge, removeBridge, startRuntime, startSilentProxy } from "../../testing/runtime";

// The runtime answers slowly on a busy machine; waiting longer only costs a failing run.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
});

async function openPage(connection: { base_url: string; token: string }) {
  installBridge(async () => connection);
  vi.resetModules();
  const { ModelsPage } = await import("./ModelsPage");
  render(<ModelsPage />);
}

const rowOf = (name: string) => screen.getByRole("heading", { name }).closest("article")!;

const exists = (path: string) =>
  access(path).then(
    () => true,
    () => false,
  );

it("asks before deleting an installed model: declining keeps it, confirming removes its file", async () => {
  const runtime = await startRuntime();
  try {
    const listed = (await (await fetch(`${runtime.connection.base_url}/v1/models`)).json()) as {
      models: Model[];
    };
    const target = listed.models.find((model) => model.recommended && !model.supports_image)!;
    await runtime.installFile(target.filename);
    const file = join(runtime.home, "models", target.filename);

    await openPage(runtime.connection);
    const row = () => rowOf(target.name);
    await waitFor(() => expect(row().querySelector(".installed-badge")).not.toBeNull());

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(row().querySelector('[title="删除模型"]')!);
    expect(confirm).toHaveBeenCalledWith(`删除 ${target.name}？之后可以重新下载。`);
    expect(await exists(file)).toBe(true);
    expect(row().querySelector(".installed-badge")).not.toBeNull();

    confirm.mockReturnValue(true);
    await act(async () => fireEvent.click(row().querySelector('[title="删除模型"]')!));
    await waitFor(() => expect(row().querySelector(".model-download-button")).not.toBeNull());
    expect(row().querySelector(".installed-badge")).toBeNull();
    expect(await exists(file)).toBe(false);
    expect(document.querySelector(".page-error")).toBeNull();
  } finally {
    await runtime.stop();
  }
});

it("connects, refuses a second download with the running model's name, and cancels back to its button", async () => {
  // Through a proxy that never answers, a pull runs until it is cancelled.
  const proxy = await startSilentProxy();
  const runtime = await startRuntime({ env: { HTTPS_PROXY: proxy.url } });
  try {
    await openPage(runtime.connection);
    await screen.findByRole("heading", { name: "Qwen3.5 4B" });
    const downloadButton = (name: string) =>
      rowOf(name).querySelector<HTMLElement>(".model-download-button")!;

    fireEvent.click(downloadButton("Qwen3.5 4B"));
    const state = () => rowOf("Qwen3.5 4B").querySelector(".model-download-state");
    expect(state()!.textContent).toContain("正在连接…");
    expect(state()!.querySelector("strong")!.textContent).toBe("0%");

    await act(async () => fireEvent.click(downloadButton("Qwen3 1.7B")));
    expect(document.querySelector(".page-error")!.textContent).toBe(
      storeText.modelDownloadBusy("Qwen3.5 4B"),
    );

    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await waitFor(() => expect(state()).toBeNull());
    expect(downloadButton("Qwen3.5 4B")).not.toBeNull();
  } finally {
    await runtime.stop();
    await proxy.stop();
  }
});
