import { defineConfig } from "vitest/config";

// The desktop journeys: the built program under the X server and session bus
// that run-under-x makes; one at a time, since they share that display.
export default defineConfig({
  test: {
    name: "desktop journeys",
    root: "e2e/desktop",
    include: ["**/*.journey.ts"],
    environment: "node",
    reporters: ["default", "../../src/testing/summaryReporter.ts"],
    fileParallelism: false,
    // The journeys read the window's page through the web view's inspector.
    execArgv: ["--experimental-websocket"],
    testTimeout: 300_000,
    hookTimeout: 60_000,
  },
});
