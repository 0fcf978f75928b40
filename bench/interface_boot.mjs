// Navigation → workspace rendered, for the built interface (web/dist, in a
// plain browser: no shell) against a bare React 19 page built with the same
// Vite config; median of fresh contexts. Target: ≤ 1.5 × reference + 100 ms.
// Also prints the main chunk's brotli size.
//
//   node bench/interface_boot.mjs [--runs N]
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { launch, median, serve, webDir } from "./interface_support.mjs";

const runs = Number(process.argv[process.argv.indexOf("--runs") + 1]) || 15;
const dist = path.join(webDir, "dist");

// The bare page: React 19 rendering one element, same Vite config.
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
      'createRoot(document.getElementById("root")!).render(<div className="workspace">bare</div>);\n',
  );
  const { build } = await import(path.join(webDir, "node_modules/vite/dist/node/index.js"));
  await build({
    configFile: path.join(webDir, "vite.config.ts"),
    root: bareRoot,
    logLevel: "warn",
    build: { outDir: path.join(bareRoot, "dist"), emptyOutDir: true },
  });
  return path.join(bareRoot, "dist");
}

async function measure(browser, origin) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const started = performance.now();
    await page.goto(`${origin}/index.html`, { waitUntil: "commit" });
    await page.waitForSelector(".workspace");
    times.push(performance.now() - started);
    await context.close();
  }
  return median(times);
}

const bareDist = await buildBare();
const product = await serve(dist);
const bare = await serve(bareDist);
const browser = await launch();
try {
  await measure(browser, bare.origin); // warm the browser
  const reference = await measure(browser, bare.origin);
  const ours = await measure(browser, product.origin);
  const limit = 1.5 * reference + 100;
  const main = readdirSync(path.join(dist, "assets")).find((f) => /^index-.*\.js$/.test(f));
  const bytes = readFileSync(path.join(dist, "assets", main));
  const brotli = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`interface boot: ${ours.toFixed(1)} ms, bare React page ${reference.toFixed(1)} ms (median of ${runs})`);
  console.log(`ratio ${(ours / reference).toFixed(2)}x; target ≤ 1.5x + 100 ms = ${limit.toFixed(1)} ms: ${ours <= limit ? "met" : "NOT met"}`);
  console.log(`main chunk ${main}: ${bytes.length} bytes, brotli ${brotli} bytes`);
} finally {
  await browser.close();
  await product.stop();
  await bare.stop();
}
