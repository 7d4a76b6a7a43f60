import { render } from "@testing-library/react";
import { expect, it } from "vitest";
import { AppRoot } from "./AppRoot";

it("draws the frame, and a path no route names goes to / in place of its history entry", () => {
  window.history.replaceState(null, "", "/x");
  const before = window.history.length;
  const { container } = render(<AppRoot />);
  expect(container.querySelector(".app-shell > .sidebar + .main-panel")).not.toBeNull();
  expect(window.location.pathname).toBe("/");
  expect(window.history.length).toBe(before);
});
