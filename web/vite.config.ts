/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { legalDocuments } from "./scripts/legal-documents";
import { presentationFrame } from "./scripts/presentation-frame";

// The maker's site origin has one home, app-config/app.json; the native
// side compiles the same value in.
const appConfig = JSON.parse(readFileSync(fileURLToPath(new URL("../app-config/app.json", import.meta.url)), "utf8"));

export default defineConfig({
  plugins: [react(), legalDocuments(), presentationFrame()],
  define: {
    __ZENDRIK_SITE_ORIGIN__: JSON.stringify(appConfig.siteOrigin),
    __ZENDRIK_SUPPORT_REPORT_URL__: JSON.stringify(appConfig.supportReportUrl),
  },
  // The built pages are served from the app's own scheme, so every asset
  // address is relative to the page.
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // Tests find a built module by its source path (e2e/support/page-module.mjs).
    manifest: true,
    // No <link rel="modulepreload"> for scripts, neither in index.html nor
    // before a dynamic import (the CSS of a dynamic import is still loaded
    // first). The web view never matches a modulepreload with the module
    // fetch that follows, so every preloaded chunk was read from app:// twice
    // and reported unused after load. Nothing is lost by leaving them out:
    // Rollup hoists transitive imports, so an entry (or a lazily loaded
    // chunk) imports every chunk it needs directly and they are all asked
    // for as soon as it is parsed.
    modulePreload: false,
    rollupOptions: {
      // The model-call client is its own chunk, loaded only by the views
      // that stream a model step.
      // The chat store client is an entry too, so page tests can drive
      // the product's own module against the fake shell.
      // The images dialog with its analyser is loaded when the composer
      // needs it.
      input: {
        index: "index.html",
        "model-call": "src/models/call/index.ts",
        "chat-store-client": "src/chat/sessions/store-client.ts",
        "images-dialog": "src/models/vision/index.ts",
        "model-widgets": "src/models/view/widgets.tsx",
        // The project tools, loaded into the real window by their tests.
        "project-tools": "src/chat/tools/project/index.ts",
        // The document reader, loaded by whatever reads a document.
        "document-reader": "src/workbench/reader/index.ts",
        // Markdown to PDF: the generator with its fonts, loaded on demand.
        "markdown-pdf": "src/workbench/reader/pdf-out/index.ts",
        // The document tools, so page tests can drive them in the page.
        "document-tools": "src/chat/tools/documents/index.ts",
        // The kernel client, so page tests can drive it against the engine.
        "kernel-client": "src/chat/kernel/index.ts",
        // The chat engine, so page tests can run a chat turn in the page.
        "chat-engine": "src/chat/engine/index.ts",
        // The run activity display, so page tests can mount its components.
        "activity": "src/chat/activity/index.ts",
        // The chat view, loaded when a chat is shown.
        "chat-view": "src/chat/view/index.ts",
        // Attachments with the originals store, so page tests can drive them.
        attachments: "src/chat/attachments/index.ts",
        composer: "src/chat/composer/index.ts",
        // Reziv history reconciliation, mounted by a run's details.
        reziv: "src/chat/reziv/index.ts",
        // The line under a run with its dialogs, so page tests can mount them.
        "run-line": "src/chat/run-line/index.ts",
        // The workbench's tab contents by kind, so page tests can mount them.
        "workbench-panes": "src/workbench/pane-mount.ts",
        // The file viewer, so page tests can mount it against the fake shell.
        "file-viewer": "src/workbench/viewers/index.ts",
        // The PDF, Word and spreadsheet views, so page tests can place them.
        "document-views": "src/workbench/viewers/document-views.ts",
        // A legal document's PDF in the app's PDF view, so the window test
        // can place it.
        "legal-viewer": "src/signin/legal-viewer.tsx",
        // The presentation viewer and thumbnails, so page tests can mount them.
        "presentation-viewer": "src/workbench/viewers/presentation/index.tsx",
        // The MCP layer, so page tests can drive it in the real window.
        "mcp-layer": "src/chat/mcp/index.ts",
        // The repository panel with its pull requests, so page tests can mount it.
        "repository-panel": "src/workbench/changes/pulls/index.ts",
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  // The document reader's worker loads its format readers as chunks and
  // starts a worker of its own for PDF.
  worker: { format: "es" },
  test: {
    environment: "happy-dom",
    // A hang guard only: whole-source scans and stand-in round trips take
    // seconds on a machine whose every core is busy.
    testTimeout: 30_000,
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
  },
});
