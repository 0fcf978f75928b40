// The document reader in Chromium with its real module worker, the nested
// PDF worker and the page's content-security policy (also sent with the
// scripts, so the reader's worker runs under it too): the exact status and sentences
// for each fixture, the time limit ending a parser's worker, and paged
// reading and search on real extractions.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { documentFixtures } from "../fixtures/documents/fixtures";
import { APP_CSP, BrowserHarness, distDir, serveBuiltScripts, until, type FakePage } from "./harness";

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));

const harness = new BrowserHarness();
let p: FakePage;
const workerUrls: string[] = [];
const policed = new Set<string>();

interface Summary {
  status: string;
  limitations: string[];
  blocks: number;
  first: { locator: unknown; text: string } | null;
  metadata: Record<string, unknown>;
  fingerprint: string | null;
}

beforeAll(async () => {
  await harness.start();
  p = await harness.open("", {
    beforeLoad: async (page) => {
      // Fixtures come from the test; scripts get the page's policy as a
      // header, which is what a worker runs under.
      await page.context().route("**/__fixtures/**", (route) => {
        const name = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!);
        return route.fulfill({ body: Buffer.from(documentFixtures[name]()), contentType: "application/octet-stream" });
      });
      await serveBuiltScripts(page, (url) => policed.add(url));
      page.on("worker", (w) => workerUrls.push(w.url()));
    },
  });
  const entry = manifest()["src/workbench/reader/index.ts"];
  // Every worker the page makes, and whether the page ended it.
  await p.page.evaluate(`(() => {
    window.__made = [];
    const Base = Worker;
    window.Worker = class extends Base {
      constructor(...args) { super(...args); this.ended = false; window.__made.push(this); }
      terminate() { this.ended = true; super.terminate(); }
    };
  })()`);
  await p.page.evaluate(`(async () => { window.__reader = await import("./${entry.file}"); })()`);
  await p.page.evaluate(`(() => {
    window.__extract = async (name, options) => {
      const bytes = new Uint8Array(await (await fetch("./__fixtures/" + encodeURIComponent(name))).arrayBuffer());
      return window.__reader.extractDocument(bytes, name, options);
    };
    window.__summary = async (name, options) => {
      const r = await window.__extract(name, options);
      const b = r.blocks[0];
      return { status: r.status, limitations: r.limitations, blocks: r.blocks.length,
        first: b ? { locator: b.locator, text: b.text } : null, metadata: r.metadata, fingerprint: r.fingerprint };
    };
  })()`);
});

afterAll(async () => {
  await harness.stop();
});

const summary = (name: string, options: Record<string, unknown> = {}) =>
  p.page.evaluate(([n, o]) => (window as unknown as { __summary(n: string, o: unknown): Promise<Summary> }).__summary(n, o), [name, options] as const);

// For each worker the page has made so far, in order: whether it was ended.
const made = () => p.page.evaluate(() => (window as unknown as { __made: { ended: boolean }[] }).__made.map((w) => w.ended));
// Waits until none of the workers Playwright lists beyond `before` runs; a
// time-out names those left.
async function workersEnd(before: Set<unknown>) {
  let left: string[] = [];
  try {
    await until(() => (left = p.page.workers().filter((w) => !before.has(w)).map((w) => w.url())).length === 0, "the reader's workers end", 90_000);
  } catch (error) {
    throw new Error(`${(error as Error).message}; still running: ${left.join(", ")}`);
  }
}

describe("extraction in the real worker", () => {
  test.each<[string, string, string[]]>([
    ["too-large.txt", "resource_limit", ["Document exceeds the 16 MiB reader limit."]],
    ["encrypted-entry.docx", "encrypted", ["Encrypted Office packages cannot be read."]],
    ["encrypted-package.docx", "encrypted", ["Password-protected Word documents cannot be read."]],
    ["duplicate-name.docx", "corrupt", ["Office package has duplicate ZIP entries."]],
    ["zip64.docx", "resource_limit", ["ZIP64 Office packages are not supported by the bounded reader."]],
    ["invalid-utf8.txt", "corrupt", ["Text document must be valid UTF-8, or UTF-16 with a byte-order mark."]],
    ["nul.txt", "corrupt", ["Text document contains binary data."]],
    ["no-header.pdf", "corrupt", ["File does not have a PDF header."]],
    [
      "empty-page.pdf",
      "partial",
      [
        "PDF text order and table layout may differ from the visual page; images are not read and OCR is not performed.",
        "1 processed PDF page(s) have no extractable text and may contain scans or images.",
        "Some PDF pages have no extractable text.",
      ],
    ],
    ["legacy.doc", "unsupported_format", ["Legacy DOC is unsupported; save it as DOCX or a text-based PDF."]],
    ["legacy.ppt", "unsupported_format", ["Legacy PPT is unsupported; save it as PPTX."]],
    [
      "130-sheets.xlsx",
      "partial",
      [
        "Only the first 128 sheets were read.",
        "Formulas were not evaluated. Cached formula results may be stale or missing.",
        "Cell values only: macros are not executed, hyperlinks/external data are not followed, and charts/images are not read.",
      ],
    ],
  ])("%s: %s", async (name, status, limitations) => {
    const r = await summary(name);
    expect([r.status, r.limitations]).toEqual([status, limitations]);
    expect(r.fingerprint === null).toBe(name === "too-large.txt");
  });

  test("a 600-page PDF reads 500 pages in the nested PDF worker and is partial", async () => {
    const r = await summary("600-pages.pdf");
    expect(r.status).toBe("partial");
    expect(r.limitations).toEqual([
      "Only the first 500 of 600 PDF pages were read.",
      "PDF text order and table layout may differ from the visual page; images are not read and OCR is not performed.",
    ]);
    expect(r.blocks).toBe(500);
    expect(r.first).toEqual({ locator: { kind: "page", page: 1 }, text: "Page 1 of 600\nQuarterly figures follow." });
    expect(r.metadata).toEqual({ pages: 600, processedPages: 500, emptyPages: 0 });
    expect(workerUrls.some((u) => /pdf\.worker/.test(u))).toBe(true);
  });

  test.each(["utf16le.txt", "utf16be.txt"])("%s decodes", async (name) => {
    const r = await summary(name);
    expect([r.status, r.blocks, r.first]).toEqual(["ok", 2, { locator: { kind: "line", line: 1 }, text: "Привет, reader" }]);
  });

  test("DOCX and PPTX read in the worker", async () => {
    expect((await summary("plain.docx")).first).toEqual({ locator: { kind: "paragraph", paragraph: 1 }, text: "First paragraph about budgets." });
    expect((await summary("deck.pptx")).blocks).toBe(3);
  });

  // The reader ends this worker 1 ms after making it, often before its
  // script has run. That the browser then lets it go is not the reader's
  // doing, and under load Chromium was seen to keep such a worker listed for
  // minutes, while the test's debugger (Playwright) had not yet let it
  // start: so this checks that the reader ended it.
  test("a parser still running at the time limit gives resource_limit, and its worker is ended", async () => {
    const before = (await made()).length;
    const r = await summary("600-pages.pdf", { timeLimitMs: 1 });
    expect([r.status, r.limitations]).toEqual(["resource_limit", ["Document parsing exceeded its time limit."]]);
    expect((await made()).slice(before)).toEqual([true]);
  });

  // The PDF worker's error ends the reading at once, also when it comes
  // before the reader's PDF code has loaded, and nothing waits for pdf.js's
  // goodbye to a worker that never started. The test cannot answer the
  // nested worker's own script, so the reader's worker is made from a
  // wrapper that points it at a script that does not exist.
  test("a PDF worker whose script cannot load ends the reading as unavailable, not at the time limit", async () => {
    if (!workerUrls.some((u) => !/pdf\.worker/.test(u))) await summary("nul.txt");
    const readerUrl = workerUrls.find((u) => !/pdf\.worker/.test(u))!;
    const wrapper = new URL("__reader-with-broken-pdf-worker.js", readerUrl).href;
    await p.page.route(wrapper, (route) => {
      policed.add(wrapper);
      return route.fulfill({
        contentType: "text/javascript",
        headers: { "content-security-policy": APP_CSP },
        body: `import ${JSON.stringify(readerUrl)};
const Base = self.Worker;
self.Worker = class extends Base {
  constructor(_url, options) { super(new URL("/missing/pdf.worker.js", import.meta.url), options); }
};`,
      });
    });
    const before = (await made()).length;
    try {
      await p.page.evaluate((url) => {
        const w = window as unknown as { __reader: { setReaderWorkerFactory(f: (() => Worker) | null): void } };
        w.__reader.setReaderWorkerFactory(() => new Worker(url, { type: "module" }));
      }, wrapper);
      const r = await summary("empty-page.pdf");
      expect([r.status, r.limitations]).toEqual(["unavailable", ["The isolated PDF parser is unavailable."]]);
      expect((await made()).slice(before)).toEqual([true]);
    } finally {
      await p.page.evaluate(() => {
        (window as unknown as { __reader: { setReaderWorkerFactory(f: null): void } }).__reader.setReaderWorkerFactory(null);
      });
      await p.page.unroute(wrapper);
    }
  });

  test("every extraction leaves no worker behind", async () => {
    const before = new Set<unknown>(p.page.workers());
    const count = (await made()).length;
    await summary("plain.docx");
    expect((await made()).slice(count)).toEqual([true]);
    await workersEnd(before);
  });
});

describe("reading and searching real extractions", () => {
  test("offsets, continued blocks, the search stop and a changed fingerprint", async () => {
    const out = await p.page.evaluate(async () => {
      const w = window as unknown as {
        __extract(n: string): Promise<{ fingerprint: string }>;
        __reader: {
          readDocument(r: unknown, o: unknown): { blocks: { text: string; offset: number; continued: boolean }[]; nextOffset: number | null; status: string; limitations: string[] };
          searchDocument(r: unknown, q: string, o?: unknown): { matches: unknown[]; nextOffset: number | null; truncated: boolean };
        };
      };
      const pdf = await w.__extract("500-pages.pdf");
      const other = await w.__extract("600-pages.pdf");
      const inside = w.__reader.readDocument(pdf, { offset: 5, limit: 1 });
      const search = w.__reader.searchDocument(pdf, "a");
      const changed = w.__reader.readDocument(pdf, { expectedFingerprint: other.fingerprint });
      let bad = "";
      try {
        w.__reader.readDocument(pdf, { limit: 0 });
      } catch (e) {
        bad = (e as Error).message;
      }
      return { inside: inside.blocks, search: [search.matches.length, search.nextOffset, search.truncated], changed: [changed.status, changed.limitations], bad };
    });
    expect(out.inside).toEqual([{ locator: { kind: "page", page: 1 }, text: "1 of 500\nQuarterly figures follow.", offset: 5, continued: true }]);
    expect(out.search).toEqual([20, 20, true]);
    expect(out.changed).toEqual(["source_changed", ["The document fingerprint changed. Restart reading or searching from the beginning."]]);
    expect(out.bad).toBe("limit must be a positive integer.");
  });

  // The browser lets the test answer the reader worker's own script, not
  // the nested PDF worker's; that one runs with eval and WebAssembly
  // switched off by its options.
  test("no page error and no policy violation, with the reader worker's script under the policy", () => {
    const reader = workerUrls.filter((u) => !/pdf\.worker/.test(u));
    expect(reader.length).toBeGreaterThan(0);
    for (const url of reader) expect(policed).toContain(url);
    p.assertClean();
  });
});
