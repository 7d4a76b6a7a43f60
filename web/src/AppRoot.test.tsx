import { cleanup, render } from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";
import { AppRoot } from "./AppRoot";
import { installBridge, removeBridge, startRuntime, type RunningRuntime } from "./testing/runtime";

let runtime: RunningRuntime;

beforeAll(async () => {
  runtime = await startRuntime();
  installBridge(async () => runtime.connection);
});

afterAll(async () => {
  cleanup();
  removeBridge();
  await runtime.stop();
});

it("draws the frame, and a path no route names goes to / in place of its history entry", () => {
  window.history.replaceState(null, "", "/x");
  const before = window.history.length;
  const { container } = render(<AppRoot />);
  expect(container.querySelector(".app-shell > .sidebar + .main-panel")).not.toBeNull();
  expect(window.location.pathname).toBe("/");
  expect(window.history.length).toBe(before);
});
