import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The journeys: each file starts its own runtime, engine and Chromium, so a
// few run at once: one per two cores, at most four, unless KESTO_JOURNEY_WORKERS says.
export default defineConfig({
  test: {
    name: "journeys",
    root: "e2e",
    include: ["*.journey.ts"],
    environment: "node",
    reporters: ["default", "../src/testing/summaryReporter.ts"],
    maxWorkers: Number(
      process.env.KESTO_JOURNEY_WORKERS ??
        Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2))),
    ),
    // A journey waits for real programs (llama-server loading, downloads).
    testTimeout: 240_000,
    hookTimeout: 60_000,
    // What a user waits for on a busy machine, not the default second.
    expect: { poll: { timeout: 30_000, interval: 100 } },
  },
});
