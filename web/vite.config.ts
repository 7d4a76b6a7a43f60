import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: {
      // Its browser form decodes entities through the document, which the
      // worker that parses answers has none of; the table form runs anywhere.
      "decode-named-character-reference": fileURLToPath(
        new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url),
      ),
    },
  },
  build: {
    // The desktop program embeds the page from dist/ at the repository root.
    outDir: "../dist",
    emptyOutDir: true,
    // Every asset is a file of its own, so the desktop asset table holds it.
    assetsInlineLimit: 0,
  },
  // The development address the runtime admits as an origin.
  server: { host: "127.0.0.1", port: 1438, strictPort: true },
  test: {
    reporters: ["default", "./src/testing/summaryReporter.ts"],
    // Tests start the real runtime; a busy machine needs more than the default.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Client and store tests talk to the real runtime through Node's fetch;
    // components need a DOM.
    projects: [
      { extends: true, test: { name: "unit", environment: "node", include: ["src/**/*.test.ts"] } },
      {
        extends: true,
        test: { name: "dom", environment: "jsdom", include: ["src/**/*.test.tsx"] },
      },
    ],
  },
});
