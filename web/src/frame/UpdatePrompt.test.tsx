// The update prompt against a scripted bridge, with fake timers for the
// 5-second wait and the snooze's clock.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OfferedUpdate } from "../api/updater";
import { updateText } from "../strings";
import { installCommandBridge, removeBridge, type CommandAnswer } from "../testing/bridge";
import { UpdatePrompt } from "./UpdatePrompt";

// What the user's choices are stored under and for how long: stored data that
// outlives a version of the page, so the test spells it out.
const SKIPPED_KEY = "kesto.updater.skipped";
const SNOOZED_UNTIL_KEY = "kesto.updater.snoozed_until";
const SNOOZE_MS = 24 * 60 * 60 * 1000;
const UPDATE_CHECK_DELAY_MS = 5_000;

const offered: OfferedUpdate = {
  rid: 7,
  currentVersion: "0.1.1",
  version: "0.1.2",
  date: "2026-12-01T00:00:00Z",
  body: "notes",
  rawJson: {},
};
const heading = updateText.heading(offered.version);

type Send = (message: unknown) => void;

function bridgeWith(scripts: Record<string, CommandAnswer> = {}) {
  return installCommandBridge({
    "plugin:updater|check": async () => offered,
    "plugin:process|restart": async () => null,
    ...scripts,
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Mounts the prompt and lets its one check run. */
async function mountAndCheck() {
  render(<UpdatePrompt />);
  await advance(UPDATE_CHECK_DELAY_MS);
}

const installButton = () => screen.getByRole("button", { name: updateText.install });
const panel = () => document.querySelector(".update-modal");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date("2026-12-16T12:00:00Z"));
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe("UpdatePrompt", () => {
  it("never asks in a browser", async () => {
    render(<UpdatePrompt />);
    expect(vi.getTimerCount()).toBe(0);
    await advance(60_000);
    expect(panel()).toBeNull();
  });

  it("asks once, five seconds after it mounted, and shows the offer", async () => {
    const bridge = bridgeWith();
    render(<UpdatePrompt />);
    await advance(UPDATE_CHECK_DELAY_MS - 1);
    expect(bridge.calls).toEqual([]);
    await advance(1);
    expect(bridge.calls).toEqual([{ command: "plugin:updater|check", args: {} }]);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    expect(panel()?.textContent).toContain(updateText.line);
    await advance(60 * 60_000);
    expect(bridge.calls).toHaveLength(1);
  });

  it("shows nothing when there is no update, the check fails, or it unmounted first", async () => {
    const answers: CommandAnswer[] = [async () => null, () => Promise.reject("offline")];
    for (const answer of answers) {
      bridgeWith({ "plugin:updater|check": answer });
      await mountAndCheck();
      expect(panel()).toBeNull();
      expect(localStorage.length).toBe(0);
      cleanup();
    }
    const bridge = bridgeWith();
    render(<UpdatePrompt />).unmount();
    await advance(UPDATE_CHECK_DELAY_MS * 2);
    expect(bridge.calls).toEqual([]);
  });

  it("hides a skipped version whatever the snooze, and a snooze that has not run out", async () => {
    const minute = 60_000;
    const cases: { label: string; skipped?: string; snoozed?: () => string; shown: boolean }[] = [
      { label: "nothing stored", shown: true },
      { label: "skipped equal", skipped: "0.1.2", shown: false },
      { label: "skipped equal, snooze past", skipped: "0.1.2", snoozed: () => "1", shown: false },
      { label: "skipped equal, snooze junk", skipped: "0.1.2", snoozed: () => "x", shown: false },
      { label: "skipped differs in one character", skipped: "0.1.3", shown: true },
      { label: "skipped with a blank", skipped: "0.1.2 ", shown: true },
      { label: "snooze a minute ahead", snoozed: () => String(Date.now() + minute), shown: false },
      { label: "snooze a minute ago", snoozed: () => String(Date.now() - minute), shown: true },
      { label: "snooze not a number", snoozed: () => "tomorrow", shown: true },
      { label: "snooze empty", snoozed: () => "", shown: true },
    ];
    for (const c of cases) {
      localStorage.clear();
      if (c.skipped !== undefined) localStorage.setItem(SKIPPED_KEY, c.skipped);
      // The snooze is compared with the time of the check, 5 s after mounting.
      vi.setSystemTime(new Date("2026-12-16T12:00:05Z"));
      if (c.snoozed !== undefined) localStorage.setItem(SNOOZED_UNTIL_KEY, c.snoozed());
      vi.setSystemTime(new Date("2026-12-16T12:00:00Z"));
      bridgeWith();
      await mountAndCheck();
      expect(panel() !== null, c.label).toBe(c.shown);
      cleanup();
    }
  });

  it("closing stores the time of closing plus 24 hours; skipping stores the version", async () => {
    bridgeWith();
    await mountAndCheck();
    await advance(10 * 60_000);
    const closedAt = Date.now();
    fireEvent.click(screen.getByTitle("关闭"));
    expect(panel()).toBeNull();
    expect(localStorage.getItem(SNOOZED_UNTIL_KEY)).toBe(String(closedAt + SNOOZE_MS));
    expect(localStorage.getItem(SKIPPED_KEY)).toBeNull();
    cleanup();

    localStorage.clear();
    await mountAndCheck();
    fireEvent.click(screen.getByRole("button", { name: updateText.skip }));
    expect(panel()).toBeNull();
    expect(localStorage.getItem(SKIPPED_KEY)).toBe("0.1.2");
    expect(localStorage.getItem(SNOOZED_UNTIL_KEY)).toBeNull();
  });

  it("neither a click on the backdrop nor Escape closes the panel", async () => {
    bridgeWith();
    await mountAndCheck();
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(panel()).not.toBeNull();
  });

  it("shows the progress of 1,000 bytes in pieces of 333, 333 and 334, then restarts", async () => {
    let send: Send = () => undefined;
    let finish: (value: unknown) => void = () => undefined;
    const bridge = bridgeWith({
      "plugin:updater|download_and_install": (args) => {
        send = args.onEvent as Send;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    await mountAndCheck();
    fireEvent.click(installButton());
    const install = bridge.calls[1];
    expect(install.command).toBe("plugin:updater|download_and_install");
    expect(install.args.rid).toBe(7);
    expect(panel()?.textContent).toContain(updateText.installing(0));

    const bar = () => (document.querySelector(".progress > *") as HTMLElement).style.width;
    act(() => send({ event: "Started", data: { contentLength: 1000 } }));
    const seen: string[] = [];
    for (const chunkLength of [333, 333, 334]) {
      act(() => send({ event: "Progress", data: { chunkLength } }));
      seen.push(`${panel()?.querySelector("p")?.textContent} ${bar()}`);
    }
    expect(seen).toEqual([
      `${updateText.installing(33)} 33%`,
      `${updateText.installing(67)} 67%`,
      `${updateText.installing(100)} 100%`,
    ]);
    act(() => send({ event: "Finished" }));
    expect(bridge.calls.map((c) => c.command)).not.toContain("plugin:process|restart");
    await act(async () => finish(null));
    expect(bridge.calls.at(-1)?.command).toBe("plugin:process|restart");
  });

  it("stays at 0 % when the updater tells no size", async () => {
    let send: Send = () => undefined;
    bridgeWith({
      "plugin:updater|download_and_install": (args) => {
        send = args.onEvent as Send;
        return new Promise(() => undefined);
      },
    });
    await mountAndCheck();
    fireEvent.click(installButton());
    act(() => send({ event: "Started", data: {} }));
    act(() => send({ event: "Progress", data: { chunkLength: 500 } }));
    expect(panel()?.textContent).toContain(updateText.installing(0));
  });

  it("cannot start a second install while one runs", async () => {
    const bridge = bridgeWith({
      "plugin:updater|download_and_install": () => new Promise(() => undefined),
    });
    await mountAndCheck();
    fireEvent.click(installButton());
    fireEvent.click(installButton());
    expect(installButton()).toHaveProperty("disabled", true);
    const installs = bridge.calls.filter(
      (c) => c.command === "plugin:updater|download_and_install",
    );
    expect(installs).toHaveLength(1);
  });

  it("shows a failed install as one line and lets the user try again", async () => {
    let attempts = 0;
    const bridge = bridgeWith({
      "plugin:updater|download_and_install": () =>
        ++attempts === 1 ? Promise.reject("更新包签名校验失败") : Promise.resolve(null),
      "plugin:process|restart": () => Promise.reject(""),
    });
    await mountAndCheck();
    await act(async () => fireEvent.click(installButton()));
    const errors = () => [...document.querySelectorAll(".update-modal .inline-error")];
    expect(errors().map((e) => e.textContent)).toEqual(["更新失败：更新包签名校验失败"]);
    expect(installButton()).toHaveProperty("disabled", false);
    expect(panel()?.textContent).toContain(updateText.line);

    // A failed restart without a text still gets a line.
    await act(async () => fireEvent.click(installButton()));
    expect(errors().map((e) => e.textContent)).toEqual(["更新失败"]);
    expect(bridge.calls.filter((c) => c.command === "plugin:process|restart")).toHaveLength(1);
  });
});
