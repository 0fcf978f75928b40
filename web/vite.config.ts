/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { legalDocuments } from "./scripts/legal-documents";

// The maker's site origin has one home, app-config/app.json; the native
// side compiles the same value in.
const appConfig = JSON.parse(readFileSync(fileURLToPath(new URL("../app-config/app.json", import.meta.url)), "utf8"));

export default defineConfig({
  plugins: [react(), legalDocuments()],
  define: {
    __ZENDRIK_SITE_ORIGIN__: JSON.stringify(appConfig.siteOrigin),
  },
  // The built pages are served from the app's own scheme, so every asset
  // address is relative to the page.
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
  },
});
