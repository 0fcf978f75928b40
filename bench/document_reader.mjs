// Extraction of the 500-page text PDF fixture by the document reader in
// chromium (web/dist: the reader's worker and its nested pdf.js worker,
// the bytes already in the page) against poppler's `pdftotext` on the same
// file, runs alternated. Prints p50/p99 of both, the ratio (target: p50 ≤
// 4 ×) and the page's peak JS heap during the runs (sampled through the
// DevTools protocol; the workers' heaps are their own).
//
//   node bench/document_reader.mjs [--runs N]      (needs web/dist built)
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launch, serve, webDir } from "./interface_support.mjs";
import { figure, latency, target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(option("--runs")) || 15;
const RATIO_TARGET = 4;
const dist = path.join(webDir, "dist");

// The test fixtures are TypeScript: compile them once next to web's
// node_modules so their imports resolve.
async function fixtures() {
  const outDir = path.join(webDir, "node_modules/.bench-document-reader");
  mkdirSync(outDir, { recursive: true });
  const out = path.join(outDir, "fixtures.mjs");
  execFileSync(path.join(webDir, "node_modules/.bin/esbuild"), [
    path.join(webDir, "test/fixtures/documents/fixtures.ts"),
    "--format=esm",
    "--platform=node",
    `--outfile=${out}`,
    "--log-level=warning",
  ]);
  return import(pathToFileURL(out).href);
}

if (!existsSync(path.join(dist, ".vite/manifest.json"))) {
  console.error("web/dist is missing: run `npm --prefix web run build` first");
  process.exit(1);
}
if (spawnSync("pdftotext", ["-v"]).error) {
  console.error("pdftotext is missing (Debian poppler-utils)");
  process.exit(1);
}

const { documentFixtures } = await fixtures();
const pdfBytes = documentFixtures["500-pages.pdf"]();
const onePageBytes = documentFixtures["empty-page.pdf"]();
const tmp = mkdtempSync(path.join(os.tmpdir(), "document-reader-bench-"));
const pdfPath = path.join(tmp, "500-pages.pdf");
writeFileSync(pdfPath, pdfBytes);

const manifest = JSON.parse(readFileSync(path.join(dist, ".vite/manifest.json"), "utf8"));
const entry = manifest["src/workbench/reader/index.ts"].file;

const server = await serve(dist);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.route("**/__bench.pdf", (route) => route.fulfill({ body: Buffer.from(pdfBytes) }));
  await page.route("**/__one.pdf", (route) => route.fulfill({ body: Buffer.from(onePageBytes) }));
  await page.goto(`${server.origin}/index.html`);
  await page.evaluate(`(async () => {
    window.__reader = await import("./${entry}");
    window.__bytes = new Uint8Array(await (await fetch("./__bench.pdf")).arrayBuffer());
    window.__one = new Uint8Array(await (await fetch("./__one.pdf")).arrayBuffer());
  })()`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  let peakHeap = 0;
  const sampler = setInterval(async () => {
    try {
      const { metrics } = await cdp.send("Performance.getMetrics");
      const used = metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
      peakHeap = Math.max(peakHeap, used);
    } catch {
      // The session closes with the browser.
    }
  }, 50);

  const ours = [];
  const reference = [];
  let pages = 0;
  for (let i = 0; i < runs + 1; i++) {
    const r = await page.evaluate(async () => {
      const w = window;
      const start = performance.now();
      const result = await w.__reader.extractDocument(w.__bytes, "bench.pdf");
      return { ms: performance.now() - start, status: result.status, blocks: result.blocks.length };
    });
    if (r.status !== "ok" || r.blocks !== 500) throw new Error(`unexpected extraction: ${JSON.stringify(r)}`);
    pages = r.blocks;
    const t0 = process.hrtime.bigint();
    const p = spawnSync("pdftotext", ["-q", pdfPath, "-"], { maxBuffer: 64 << 20 });
    const refMs = Number(process.hrtime.bigint() - t0) / 1e6;
    if (p.status !== 0) throw new Error(`pdftotext failed: ${p.stderr}`);
    // The first pair warms both up.
    if (i === 0) continue;
    ours.push(r.ms);
    reference.push(refMs);
  }
  clearInterval(sampler);
  // Printed only: the fixed cost of one extraction (two workers started,
  // pdf.js loaded), from a two-page PDF.
  const fixed = [];
  for (let i = 0; i < runs; i++) {
    fixed.push(
      await page.evaluate(async () => {
        const start = performance.now();
        await window.__reader.extractDocument(window.__one, "one.pdf");
        return performance.now() - start;
      }),
    );
  }

  const mine = latency(ours);
  const theirs = latency(reference);
  const oneRun = latency(fixed);
  const ratio = mine.p50 / theirs.p50;
  console.log(`document_reader: ${pages}-page text PDF (${pdfBytes.length} bytes), ${runs} runs, alternated`);
  console.log(`  reader (chromium, worker + pdf.js worker): p50 ${mine.p50.toFixed(1)} ms  p99 ${mine.p99.toFixed(1)} ms`);
  console.log(`  pdftotext (same file):                     p50 ${theirs.p50.toFixed(1)} ms  p99 ${theirs.p99.toFixed(1)} ms`);
  target(`${pages}-page text PDF extracted, p50 ratio to pdftotext`, `${ratio.toFixed(2)} x`, `<= ${RATIO_TARGET} x`, ratio <= RATIO_TARGET, {
    ours: { p50: mine.p50, p99: mine.p99 },
    reference: { p50: theirs.p50, p99: theirs.p99 },
  });
  console.log(`  two-page PDF (the fixed cost of a run):   p50 ${oneRun.p50.toFixed(1)} ms  p99 ${oneRun.p99.toFixed(1)} ms`);
  figure("two-page PDF extracted (the fixed cost of a run), p50", `${oneRun.p50.toFixed(1)} ms`, { ours: { p50: oneRun.p50, p99: oneRun.p99 } });
  figure("page peak JS heap during the extractions", `${(peakHeap / 1024 / 1024).toFixed(1)} MiB`, { unit: "MiB" });
} finally {
  await browser.close();
  await server.stop();
  rmSync(tmp, { recursive: true, force: true });
}
