// Pages lent to the tests of one file, and taken back for the next test.
//
// Starting a page costs Chromium about as much as the test that uses it (a
// renderer process of its own, then the interface's start on it); a page
// that goes back to "about:blank" and is loaded again costs a quarter of
// that. So each test borrows a page of the file's one browser context, and
// gets it as a fresh page would be:
//
// - what the test added to the page is undone when it gives the page back:
//   its init scripts and bindings (disposed), its listeners, its routes,
//   its media emulation, its time-outs and the mouse;
// - the page leaves the app for an empty page of the origin, which clears
//   what the origin kept (page storage, local and session, IndexedDB,
//   caches) with the web's own calls, then for "about:blank";
// - each lease sets the viewport and the reduced-motion preference the test
//   asked for.
//
// What a page cannot undo stays out of the shared context: a test that asks
// for the browser's clock, or reaches the context itself (its routes, its
// permissions, the clock, which hold for all its pages), makes the context
// go once all its pages are back; the next test starts a new one. A test
// that asked for a clock (`ownContext`), and a page asked for while another
// is lent, get a context of their own.
import type { Browser, BrowserContext, Disposable, Page } from "playwright-core";

export interface LeaseOptions {
  viewport: { width: number; height: number };
  reducedMotion: "reduce" | "no-preference";
  ownContext: boolean;
}

export interface Lease {
  // The page as the test sees it: calls that leave something behind on
  // the page are recorded, to be undone.
  page: Page;
  // The context as the test sees it: close() gives the page back.
  context: BrowserContext;
  release(): Promise<void>;
}

const TIME_OUT_MS = 30000;
// The dist server's empty page of the origin (test/serve-dist.mjs).
const BLANK_PATH = "/.test-blank";
const RECORDED = new Set(["addInitScript", "exposeBinding", "exposeFunction"]);
const LISTENING = new Set(["on", "once", "addListener", "prependListener"]);

type Listener = [event: string, fn: (...args: unknown[]) => unknown];

export class PagePool {
  private context: BrowserContext | null = null;
  private idle: Page[] = [];
  private active = 0;
  private retire = false;

  constructor(
    private readonly browser: Browser,
    private readonly origin: string,
  ) {}

  async lease(options: LeaseOptions): Promise<Lease> {
    // A second page while one is lent gets a context of its own too: two
    // pages of one test never shared their origin's storage, and must not.
    if (options.ownContext || this.active > 0) {
      const context = await this.browser.newContext({ viewport: options.viewport, reducedMotion: options.reducedMotion });
      const page = await context.newPage();
      return { page, context, release: () => context.close().catch(() => undefined) };
    }
    this.context ??= await this.browser.newContext({ viewport: options.viewport, reducedMotion: "no-preference" });
    const context = this.context;
    const page = this.idle.pop() ?? (await context.newPage());
    this.active += 1;
    await page.setViewportSize(options.viewport);
    await page.emulateMedia({ reducedMotion: options.reducedMotion });

    const disposables: Disposable[] = [];
    const listeners: Listener[] = [];
    let dirty = false;
    let closed = false;
    let released = false;
    const pageView = new Proxy(page, {
      get: (target, property, receiver) => {
        const value = Reflect.get(target, property, receiver);
        if (property === "clock" || property === "context") dirty = true;
        if (typeof value !== "function") return value;
        if (typeof property === "string" && RECORDED.has(property)) {
          return async (...args: unknown[]) => {
            const disposable = (await value.apply(target, args)) as Disposable;
            disposables.push(disposable);
            return disposable;
          };
        }
        if (typeof property === "string" && LISTENING.has(property)) {
          return (event: string, fn: (...a: unknown[]) => unknown) => {
            listeners.push([event, fn]);
            value.call(target, event, fn);
            return pageView;
          };
        }
        if (property === "close") {
          return (...args: unknown[]) => {
            closed = true;
            return value.apply(target, args);
          };
        }
        return value.bind(target);
      },
    });
    const release = async () => {
      if (released) return;
      released = true;
      for (const disposable of disposables.reverse()) await disposable.dispose().catch(() => undefined);
      for (const [event, fn] of listeners) page.off(event as "load", fn);
      this.active -= 1;
      if (closed || dirty || !(await this.clean(page))) {
        if (dirty) this.retire = true;
        await page.close().catch(() => undefined);
      } else {
        this.idle.push(page);
      }
      if (this.active === 0 && this.retire && this.context === context) {
        this.context = null;
        this.idle = [];
        this.retire = false;
        await context.close().catch(() => undefined);
      }
    };
    const contextView = new Proxy(context, {
      get: (target, property, receiver) => {
        if (property === "close") return release;
        const value = Reflect.get(target, property, receiver);
        dirty = true;
        return typeof value === "function" ? value.bind(target) : value;
      },
    });
    return { page: pageView, context: contextView, release };
  }

  // Takes the page out of the app and clears what the origin kept; answers
  // whether the page can be lent again.
  private async clean(page: Page): Promise<boolean> {
    try {
      await page.unrouteAll({ behavior: "ignoreErrors" });
      await page.goto(`${this.origin}${BLANK_PATH}`);
      await page.evaluate(async () => {
        localStorage.clear();
        sessionStorage.clear();
        const gone = (request: IDBOpenDBRequest) =>
          new Promise((resolve) => (request.onsuccess = request.onerror = request.onblocked = resolve));
        await Promise.all((await indexedDB.databases()).map((db) => gone(indexedDB.deleteDatabase(db.name!))));
        await Promise.all((await caches.keys()).map((name) => caches.delete(name)));
      });
      await page.goto("about:blank");
      await page.emulateMedia({ media: null, colorScheme: null, reducedMotion: null, forcedColors: null });
      page.setDefaultTimeout(TIME_OUT_MS);
      page.setDefaultNavigationTimeout(TIME_OUT_MS);
      await page.mouse.up();
      await page.mouse.move(0, 0);
      return true;
    } catch {
      return false;
    }
  }
}
