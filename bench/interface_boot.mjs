// Navigation → interactive for the built interface (web/dist, in a plain
// browser: no shell) against a bare React 19 page built with the same Vite
// config, both measured in this run, one fresh context per load, the two
// pages alternated:
//   welcome    a new profile: "Начать" rendered and enabled;
//   workspace  a seeded signed-in profile: "Новый чат" rendered and enabled.
// The moment is the page's own clock (performance.now(), from navigation
// start) when the control is first seen enabled on an animation frame; the
// control exists only once the chunks it is built from have run. Target:
// p50 ≤ 1.2 × the bare page's p50. Also prints every chunk's brotli size,
// which chunks each case loaded, and with --baseline REV the main chunk's
// growth against the interface of that git revision (target ≤ 12 KB).
//
//   node bench/interface_boot.mjs [--runs N] [--baseline REV]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { launch, root, serve, webDir } from "./interface_support.mjs";
import { latency, target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(option("--runs")) || 25;
const baselineRev = option("--baseline");
const dist = path.join(webDir, "dist");
const RATIO_TARGET = 1.2;
const GROWTH_TARGET = 12 * 1024;

const CASES = [
  { name: "welcome", control: ".welcome button.button--primary", state: null },
  {
    name: "workspace",
    control: '.sidebar__chat button[data-view="chat"]',
    state: {
      step: "workspace",
      mode: "normal",
      user: { id: "u-bench", email: "bench@example.test", login: "bench", name: "Bench", provider: "email" },
      authSession: { provider: "email", authenticatedAt: Date.now(), rawProfile: null, tokenStored: true, refreshable: true },
    },
  },
];

// The bare page: React 19 rendering both controls, same Vite config.
async function buildBare() {
  const bareRoot = path.join(webDir, "node_modules/.bench-bare");
  rmSync(bareRoot, { recursive: true, force: true });
  mkdirSync(bareRoot, { recursive: true });
  writeFileSync(
    path.join(bareRoot, "index.html"),
    '<!doctype html><html lang="ru"><head><meta charset="UTF-8"><title>bare</title></head>' +
      '<body><div id="root"></div><script type="module" src="./main.tsx"></script></body></html>',
  );
  writeFileSync(
    path.join(bareRoot, "main.tsx"),
    'import { createRoot } from "react-dom/client";\n' +
      "createRoot(document.getElementById(\"root\")!).render(\n" +
      '  <><main className="welcome"><button type="button" className="button button--primary">Начать</button></main>\n' +
      '  <div className="sidebar__chat"><button type="button" data-view="chat">Новый чат</button></div></>,\n' +
      ");\n",
  );
  await viteBuild(bareRoot, path.join(bareRoot, "dist"), undefined, path.join(bareRoot, "index.html"));
  return path.join(bareRoot, "dist");
}

// `input` replaces the config's entries (the interface's extra entries are
// not part of the bare page).
async function viteBuild(rootDir, outDir, configFile = path.join(webDir, "vite.config.ts"), input = undefined) {
  const { build } = await import(path.join(webDir, "node_modules/vite/dist/node/index.js"));
  await build({ configFile, root: rootDir, logLevel: "warn", build: { outDir, emptyOutDir: true, ...(input ? { rollupOptions: { input } } : {}) } });
}

// The interface of an earlier revision, built with its own config.
async function buildBaseline(rev) {
  const at = path.join(webDir, "node_modules/.bench-baseline");
  rmSync(at, { recursive: true, force: true });
  mkdirSync(at, { recursive: true });
  const archive = execFileSync("git", ["-C", root, "archive", rev, "web", "app-config"], { maxBuffer: 1 << 28 });
  execFileSync("tar", ["-x", "-C", at], { input: archive });
  symlinkSync(path.join(webDir, "node_modules"), path.join(at, "web/node_modules"));
  // The config names its entries relative to the working folder.
  const cwd = process.cwd();
  process.chdir(path.join(at, "web"));
  try {
    await viteBuild(path.join(at, "web"), path.join(at, "web/dist"), path.join(at, "web/vite.config.ts"));
  } finally {
    process.chdir(cwd);
  }
  return path.join(at, "web/dist");
}

// One load in a fresh context: ms from navigation start to the control
// enabled, and the script and style files the page fetched.
async function load(browser, origin, kase) {
  const context = await browser.newContext();
  if (kase.state) {
    await context.addInitScript((state) => localStorage.setItem("zendrik_desktop_state", JSON.stringify(state)), kase.state);
  }
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`, { waitUntil: "commit" });
  const handle = await page.waitForFunction(
    (selector) => {
      const control = document.querySelector(selector);
      return control && !control.disabled ? performance.now() : null;
    },
    kase.control,
    { polling: "raf", timeout: 60000 },
  );
  const ms = await handle.jsonValue();
  const files = await page.evaluate(() =>
    performance
      .getEntriesByType("resource")
      .map((e) => new URL(e.name).pathname.split("/").pop())
      .filter((f) => /\.(js|css)$/.test(f)),
  );
  await context.close();
  return { ms, files };
}

const brotli = (bytes) => zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

function chunks(distDir) {
  const assets = path.join(distDir, "assets");
  return readdirSync(assets)
    .filter((f) => /\.(js|css)$/.test(f))
    .map((file) => {
      const bytes = readFileSync(path.join(assets, file));
      return { file, raw: bytes.length, brotli: brotli(bytes) };
    });
}

// The main chunk is the script index.html loads; lazily loaded chunks are
// also named "index-…" after their folder's index module.
function mainChunk(distDir, list) {
  const entry = /<script[^>]*src="\.\/assets\/([^"]+\.js)"/.exec(readFileSync(path.join(distDir, "index.html"), "utf8"));
  return list.find((c) => c.file === entry?.[1]);
}

if (!existsSync(path.join(dist, "index.html"))) {
  console.error("web/dist is missing: run `npm --prefix web run build` first");
  process.exit(2);
}
const bareDist = await buildBare();
const product = await serve(dist);
const bare = await serve(bareDist);
const browser = await launch();
let failed = false;
try {
  for (const kase of CASES) {
    // Warm the browser and both servers once.
    await load(browser, bare.origin, kase);
    await load(browser, product.origin, kase);
    const ours = [];
    const reference = [];
    let files = [];
    for (let i = 0; i < runs; i++) {
      const mine = await load(browser, product.origin, kase);
      ours.push(mine.ms);
      files = mine.files;
      reference.push((await load(browser, bare.origin, kase)).ms);
    }
    const mine = latency(ours);
    const theirs = latency(reference);
    const ratio = mine.p50 / theirs.p50;
    console.log(
      `${kase.name}: interface p50 ${mine.p50.toFixed(1)} ms p99 ${mine.p99.toFixed(1)} ms; ` +
        `bare React page p50 ${theirs.p50.toFixed(1)} ms p99 ${theirs.p99.toFixed(1)} ms (${runs} fresh contexts each)`,
    );
    const met = target(`${kase.name}: navigation to interactive, p50 ratio to a bare React page`, `${ratio.toFixed(2)} x`, `<= ${RATIO_TARGET} x`, ratio <= RATIO_TARGET, {
      ours: { p50: mine.p50, p99: mine.p99 },
      reference: { p50: theirs.p50, p99: theirs.p99 },
    });
    failed ||= !met;
    console.log(`${kase.name}: chunks loaded: ${[...new Set(files)].sort().join(", ")}`);
  }
  const list = chunks(dist);
  console.log("chunks (raw / brotli bytes):");
  for (const c of list.sort((a, b) => b.brotli - a.brotli)) console.log(`  ${c.file}: ${c.raw} / ${c.brotli}`);
  if (baselineRev) {
    const baselineDist = await buildBaseline(baselineRev);
    const before = mainChunk(baselineDist, chunks(baselineDist));
    const now = mainChunk(dist, list);
    const growth = now.brotli - before.brotli;
    console.log(`main chunk brotli ${now.brotli} bytes, at ${baselineRev} ${before.brotli} bytes`);
    const met = target("main chunk's brotli growth since the baseline revision", `${growth} bytes`, `<= ${GROWTH_TARGET} bytes`, growth <= GROWTH_TARGET, { unit: "bytes" });
    failed ||= !met;
  }
} finally {
  await browser.close();
  await product.stop();
  await bare.stop();
}
process.exitCode = failed ? 1 : 0;
