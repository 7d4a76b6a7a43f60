// The page of the desktop update test (src/testing/updateRoad), built into
// the folder given as --outDir by the desktop test build.
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react()],
  root: "src/testing/updateRoad",
  base: "/",
  build: { emptyOutDir: true, assetsInlineLimit: 0 },
  logLevel: "warn",
});
