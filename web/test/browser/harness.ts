// Runs the built interface (web/dist) in Debian's Chromium against the
// fake shell: the run's one dist server and one browser (shared-browser.ts,
// the suite's global setup), and for each test a page lent by the file's
// pool (page-lease.ts), as fresh as a new one. Records every command the
// page sends, every CSP violation and every uncaught page error.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject, onTestFinished } from "vitest";
import { STORAGE_KEYS } from "../../src/frame/storage/keys";
import { RELEASES, seenMarkFor } from "../../src/frame/whats-new/releases";
import { installFakeShell } from "../fake-shell";
import { PagePool } from "./page-lease";

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, "../../dist");

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

// A handler may answer a value, a promise of one, or throw / reject with
// the error value the page should receive.
export const DEFAULT_HANDLERS: Record<string, Handler> = {
  deployment_bootstrap: () => ({ edition: "standard" }),
  window_set_mode: () => null,
  window_is_fullscreen: () => false,
  window_is_maximized: () => false,
  webview_error_log: () => null,
  tray_update: () => null,
  show_edit_menu: () => null,
  browser_open: () => true,
  browser_set_bounds: () => true,
  "plugin:event|unlisten": () => null,
  secure_store_account: () => null,
  auth_session_forget: () => null,
  // Every open chat asks for its working folder.
  chat_workspace_ensure: (args) => `/fake-home/chats/${String(args.chatId)}`,
};

// The application state record a page starts with: `step` alone seeds a
// signed-out record on that step (existing screens open the workspace that
// way); `user` and `authSession` complete a signed-in one.
export interface SeededState {
  step: "welcome" | "signin" | "signup" | "setup" | "workspace";
  user?: Record<string, unknown> | null;
  authSession?: Record<string, unknown> | null;
}

const STATE_KEY = "zendrik_desktop_state";

// The what's-new dialog opens by itself on the workspace when the stored
// mark is not the running release's, over whatever a test means to click.
// A seeded page starts with the newest release's notes shown, unless a mark
// is stored already; a test of the dialog stores its own mark (an init
// script of its `beforeLoad` runs after the seed).
const RUNNING_RELEASE_MARK = seenMarkFor(RELEASES[0].version);

export interface FakePage {
  page: Page;
  context: BrowserContext;
  calls: Call[];
  handlers: Record<string, Handler>;
  cspViolations: string[];
  pageErrors: string[];
  // The fake secure store: "account\nkey" → value.
  secrets: Map<string, string>;
  callsOf(cmd: string): Call[];
  emit(event: string, payload?: unknown): Promise<number>;
  // Fails when a page error or a CSP violation happened (minus `allowed`).
  assertClean(allowedErrors?: RegExp): void;
}

export interface PageOptions {
  fake?: boolean;
  handlers?: Record<string, Handler>;
  viewport?: { width: number; height: number };
  reducedMotion?: "reduce" | "no-preference";
  // The page's fake clock: `true` lets it flow with real time (a test moves
  // it on besides); "paused" stands it still from the first load, reloads
  // included, so the page's timers run only when the test moves it, however
  // slowly a busy machine runs the test.
  clock?: boolean | "paused";
  // Written into page storage before the first load only (a reload keeps
  // what the page stored since).
  state?: SeededState;
  beforeLoad?: (page: Page) => Promise<unknown>;
  // The page outlives the test that opened it (later tests use it too);
  // otherwise it goes back when that test ends.
  keep?: boolean;
}

const PAUSE_AHEAD_MS = 5_000;

export class BrowserHarness {
  private browser: Browser | null = null;
  private pool: PagePool | null = null;
  origin = "";

  // Connects to the run's browser; the file's pages and contexts close
  // with stop().
  async start(): Promise<void> {
    const shared = inject("pageBrowser");
    this.origin = shared.origin;
    this.browser = await chromium.connect(shared.wsEndpoint, { timeout: 60000 });
    this.pool = new PagePool(this.browser, shared.origin);
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    this.browser = null;
    this.pool = null;
  }

  // A page on the app (a lent one; `context.close()` gives it back).
  async open(query = "", options: PageOptions = {}): Promise<FakePage> {
    const { page, context, release } = await this.pool!.lease({
      viewport: options.viewport ?? { width: 1280, height: 800 },
      reducedMotion: options.reducedMotion ?? "no-preference",
      ownContext: options.clock === true || options.clock === "paused",
    });
    // The page goes back when the test that opened it ends, closed or not;
    // a kept page, or one opened outside a test, stays lent until closed.
    if (!options.keep) {
      try {
        onTestFinished(() => release());
      } catch {
        // not inside a test
      }
    }
    const calls: Call[] = [];
    const secrets = new Map<string, string>();
    const secretKey = (args: Record<string, unknown>) => `${String(args.account ?? "")}\n${String(args.key)}`;
    const handlers: Record<string, Handler> = {
      ...DEFAULT_HANDLERS,
      secure_store_get: (args) => secrets.get(secretKey(args)) ?? null,
      secure_store_set: (args) => {
        const payload = args.payload as Record<string, unknown>;
        secrets.set(secretKey(payload), String(payload.value));
        return null;
      },
      secure_store_delete: (args) => {
        secrets.delete(secretKey(args));
        return null;
      },
      ...(options.handlers ?? {}),
    };
    const cspViolations: string[] = [];
    const pageErrors: string[] = [];
    let nextEventId = 1;
    page.on("pageerror", (error) => pageErrors.push(String(error.message)));
    page.on("console", (message) => {
      if (/Content Security Policy/i.test(message.text())) cspViolations.push(message.text());
    });
    await page.exposeBinding("__cspViolation", (_source, text: string) => void cspViolations.push(text));
    await page.addInitScript(() => {
      document.addEventListener("securitypolicyviolation", (e) => {
        (window as unknown as { __cspViolation(t: string): void }).__cspViolation(`${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    if (options.fake !== false) {
      await page.exposeBinding("__fakeShellInvoke", async (_source, cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        const handler =
          handlers[cmd] ?? (cmd === "plugin:event|listen" ? () => nextEventId++ : undefined);
        if (!handler) return { ok: false, error: `Command ${cmd} not found` };
        try {
          return { ok: true, value: (await handler(args)) ?? null };
        } catch (error) {
          return { ok: false, error: error instanceof Error ? error.message : error };
        }
      });
      await page.addInitScript(installFakeShell);
    }
    if (options.state) {
      await page.addInitScript(
        ([key, state, markKey, mark]) => {
          if (sessionStorage.getItem("fake-shell.seeded") !== null) return;
          sessionStorage.setItem("fake-shell.seeded", "1");
          localStorage.setItem(key, JSON.stringify({ mode: "normal", user: null, authSession: null, ...state }));
          if (localStorage.getItem(markKey) === null) localStorage.setItem(markKey, mark);
        },
        [STATE_KEY, options.state, STORAGE_KEYS.whatsNew, RUNNING_RELEASE_MARK] as const,
      );
    }
    if (options.clock) await page.clock.install();
    // Paused a little ahead of now: pausing cannot go back in time, and the
    // blank page's clock has run on since the install.
    if (options.clock === "paused") await page.clock.pauseAt(Date.now() + PAUSE_AHEAD_MS);
    if (options.beforeLoad) await options.beforeLoad(page);
    await page.goto(`${this.origin}/index.html${query}`);
    return {
      page,
      context,
      calls,
      handlers,
      cspViolations,
      pageErrors,
      secrets,
      callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
      emit: (event, payload) =>
        page.evaluate(
          ([e, p]) => (window as unknown as { __fakeShellEmit(e: string, p: unknown): number }).__fakeShellEmit(e, p),
          [event, payload] as const,
        ),
      assertClean(allowedErrors) {
        const errors = allowedErrors ? pageErrors.filter((e) => !allowedErrors.test(e)) : pageErrors;
        if (errors.length || cspViolations.length) {
          throw new Error(`page errors: ${JSON.stringify(errors)}; CSP violations: ${JSON.stringify(cspViolations)}`);
        }
      },
    };
  }
}

// The app's content-security policy, as the shell sends it with its pages.
export const APP_CSP = (JSON.parse(readFileSync(path.resolve(here, "../../../app-config/csp.json"), "utf8")) as { default: string }).default;

// Serves the page's built scripts straight from web/dist with the app's
// policy, so the workers they start run under it too; fetching them again
// from the test server could meet a kept-alive connection the server had
// just closed. `served` sees the address of every script served.
export async function serveBuiltScripts(page: Page, served?: (url: string) => void): Promise<void> {
  await page.context().route("**/assets/*.js", (route) => {
    const url = route.request().url();
    served?.(url);
    return route.fulfill({
      path: path.join(distDir, "assets", path.basename(new URL(url).pathname)),
      contentType: "text/javascript",
      headers: { "content-security-policy": APP_CSP },
    });
  });
}

// The bound of a wait for the page: only a net for a condition that never
// comes. A whole engine turn on a machine whose every core is busy (the full
// suite beside other work) was seen to take more than 30 s.
export const WAIT_MS = 90_000;

// Waits (bounded) until `check` returns a truthy value. The bound is only a
// net for a condition that never comes: a passing check returns as soon as
// it holds, and the full suite shares its cores with the rest of the tests,
// where a page can stall for many seconds.
export async function until<T>(check: () => T | Promise<T>, what: string, timeoutMs = WAIT_MS): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The options of a page that opens on the workspace.
export const WORKSPACE: PageOptions = { state: { step: "workspace" } };
