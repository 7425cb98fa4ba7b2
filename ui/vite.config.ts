/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// The built UI is embedded into the program from ../dist (index.html and assets/).
// One JavaScript module and one style sheet: the shell serves them under a CSP that allows
// only 'self' scripts, so nothing may be inlined into index.html.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    // The style sheets go out as written for the engines the UI runs in (Debian's Chromium and
    // WebKitGTK), not rewritten for older ones: light-dark() rewritten takes custom properties, and
    // a custom property in a highlight's style makes Chromium keep the highlights' styles for every
    // element of the page (handouts.module.css).
    cssTarget: ["chrome123", "safari17.5"],
    sourcemap: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  // The rich-text worker is a module of its own, loaded from the app's origin like every script. A
  // worker has no document: character references are decoded by their table, not by the page.
  worker: {
    format: "es",
    plugins: () => [
      {
        name: "worker-character-references",
        enforce: "pre",
        resolveId: (id) => (id === "decode-named-character-reference" ? fileURLToPath(new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url)) : null),
      },
    ],
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}", "tools/**/*.test.mjs"],
    setupFiles: ["src/test-setup.ts"],
    css: false,
    // A failsafe for a test that hangs, never a race against a busy machine.
    testTimeout: 60_000,
  },
});
