// Global setup of the page tests: one dist server and one Chromium for the
// whole run (a shard of the suite), started once and shared by every test
// file through `inject("pageBrowser")`. Each test still gets a browser
// context of its own (BrowserHarness.open), so no storage, cookie or cache
// passes from one test to the next; only the start of the server and of the
// browser is paid once instead of once per file.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";

const here = path.dirname(fileURLToPath(import.meta.url));
const distDir = path.resolve(here, "../../dist");

// The page tests run in Chromium's headless shell (Debian's
// chromium-headless-shell, built from the same sources as its chromium; what
// Playwright itself runs headless): without the full browser's window
// machinery the suite takes about a third less processor time, with the same
// engine, layout, events and content policy.
const CHROMIUM = "/usr/bin/chromium-headless-shell";

// Chromium's flags for these tests; the background-networking ones keep it
// from calling out of this machine. Without the back-forward cache, a page
// a test leaves ends there (page-lease.ts lends the tab to the next test).
export const LAUNCH_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-features=BackForwardCache",
];

declare module "vitest" {
  export interface ProvidedContext {
    pageBrowser: { origin: string; wsEndpoint: string };
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  if (!existsSync(path.join(distDir, "index.html"))) {
    throw new Error("web/dist is missing: run `npm --prefix web run build` first");
  }
  const server = spawn(process.execPath, [path.join(here, "../serve-dist.mjs"), distDir], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise<string>((resolve, reject) => {
    server.once("error", reject);
    server.once("exit", () => reject(new Error("the dist server ended before it listened")));
    server.stdout!.once("data", (d) => resolve(String(d).trim()));
  });
  const browser = await chromium.launchServer({ executablePath: CHROMIUM, args: LAUNCH_ARGS, timeout: 60000 });
  project.provide("pageBrowser", { origin: `http://127.0.0.1:${port}`, wsEndpoint: browser.wsEndpoint() });
  return async () => {
    await browser.close();
    if (server.exitCode === null && server.pid) {
      const exited = new Promise((r) => server.once("exit", r));
      process.kill(server.pid, "SIGTERM");
      await exited;
    }
  };
}
