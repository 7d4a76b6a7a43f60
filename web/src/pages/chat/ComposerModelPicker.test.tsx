import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Mock } from "vitest";
import { useModelStore } from "../../stores";
import { pickerText } from "../../strings";
import { model } from "../../testing/models";
import { ComposerModelPicker } from "./ComposerModelPicker";

const GIB = 1024 ** 3;
const small = model({ id: "small", name: "Small", installed: true, recommendation: "轻快" });
const big = model({
  id: "big",
  name: "Big",
  installed: false,
  size: 5 * GIB,
  min_memory: 16 * GIB,
});
const hidden = model({ id: "hidden", name: "Hidden", installed: false, recommended: false });

let download: Mock<(modelId: string) => Promise<void>>;
let cancelDownload: Mock<(modelId: string) => void>;

beforeEach(() => {
  download = vi.fn(async (_modelId: string) => undefined);
  cancelDownload = vi.fn((_modelId: string) => undefined);
  useModelStore.setState({
    models: [small, big, hidden],
    initialized: true,
    loaded: true,
    error: null,
    activeDownloadId: null,
    download,
    cancelDownload,
  });
});

afterEach(() => cleanup());

function openPicker(selectedId = "small", onSelect = vi.fn()) {
  render(
    <MemoryRouter>
      <ComposerModelPicker selectedId={selectedId} onSelect={onSelect} disabled={false} />
      <p>elsewhere</p>
    </MemoryRouter>,
  );
  fireEvent.click(document.querySelector(".composer-model-button")!);
  return onSelect;
}

const menu = () => document.querySelector(".model-picker-menu");

it("lists installed and downloadable models apart, and marks the selected one", () => {
  openPicker();
  const labels = [...document.querySelectorAll(".model-picker-label")].map((l) => l.textContent);
  expect(labels).toEqual([pickerText.installed, pickerText.downloadable]);
  const option = screen.getByRole("option");
  expect(option.getAttribute("aria-selected")).toBe("true");
  expect(option.className).toBe("model-picker-item selected");
  expect(option.querySelector("strong")?.textContent).toBe("Small轻快");
  expect(option.querySelector("small")?.textContent).toBe("4B · Q4_K_M · 1000 B");
  expect(document.querySelector(".downloadable small")?.textContent).toBe(
    "5.0 GB · 建议 16 GB 内存",
  );
  expect(document.body.textContent).not.toContain("Hidden");
});

it("shows the name of a selected model that is not installed", () => {
  openPicker("big");
  expect(document.querySelector(".composer-model-button")?.textContent).toBe("Big");
});

it("closes on a press outside and on Escape, not on a press inside", () => {
  openPicker();
  fireEvent.mouseDown(document.querySelector(".model-picker-heading")!);
  expect(menu()).not.toBeNull();
  fireEvent.mouseDown(screen.getByText("elsewhere"));
  expect(menu()).toBeNull();
  fireEvent.click(document.querySelector(".composer-model-button")!);
  fireEvent.keyDown(document, { key: "Escape" });
  expect(menu()).toBeNull();
});

it("with nothing installed shows only the downloadable models; a running download shows its progress and a cancel", () => {
  useModelStore.setState({
    models: [
      { ...small, installed: false },
      { ...big, downloading: true, download_progress: 37 },
    ],
  });
  openPicker("");
  expect(document.querySelector(".composer-model-button")?.textContent).toBe(
    pickerText.chooseModel,
  );
  expect([...document.querySelectorAll(".model-picker-label")].map((l) => l.textContent)).toEqual([
    pickerText.downloadable,
  ]);
  const running = document.querySelectorAll(".downloadable")[1];
  expect(running.querySelector(".picker-progress")?.textContent).toBe("37%");
  expect((running.querySelector(".picker-progress b") as HTMLElement).style.width).toBe("37%");
  expect(running.querySelector(".picker-download-button")).toBeNull();
  fireEvent.click(running.querySelector(`[title="${pickerText.cancelDownload}"]`)!);
  expect(cancelDownload).toHaveBeenCalledWith("big");
});

it("selects a model whose download completes, also after the menu was closed meanwhile", async () => {
  let finish!: () => void;
  download.mockReturnValue(new Promise<void>((done) => (finish = done)));
  const onSelect = openPicker();
  fireEvent.click(document.querySelector(".picker-download-button")!);
  expect(download).toHaveBeenCalledWith("big");
  fireEvent.keyDown(document, { key: "Escape" });
  await act(async () => finish());
  await waitFor(() => expect(onSelect).toHaveBeenCalledWith("big"));
  expect(menu()).toBeNull();
});

it("selects nothing after a failed or cancelled download", async () => {
  download.mockRejectedValue(new Error("模型下载失败"));
  const onSelect = openPicker();
  await act(async () => fireEvent.click(document.querySelector(".picker-download-button")!));
  expect(onSelect).not.toHaveBeenCalled();
  expect(menu()).not.toBeNull();
});

it("selects an installed model and closes; the footer leads to the models page", () => {
  const onSelect = openPicker("");
  fireEvent.click(screen.getByRole("option"));
  expect(onSelect).toHaveBeenCalledWith("small");
  expect(menu()).toBeNull();
  fireEvent.click(document.querySelector(".composer-model-button")!);
  fireEvent.click(document.querySelector(".model-picker-manage")!);
  expect(menu()).toBeNull();
});
