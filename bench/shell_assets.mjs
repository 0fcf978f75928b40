// fetch() of the largest script among the product's embedded assets (from
// its own page, several rounds, p50) against a brotli decode of the same
// bytes in this process (zlib.brotliDecompressSync of the file compressed at
// quality 11). Target: ≤ 1.5 ×. Also the page's largest tick gaps during
// the fetches (the MessageChannel one is a row without a goal).
//
//   tests/support/with-display.sh -- node bench/shell_assets.mjs <path to zendrik-desktop>
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

import { fmt, programAt, quantile, startProgram } from "./shell_common.mjs";
import { figure, measuring, target } from "./support/figures.mjs";

const program = programAt(process.argv[2] || process.env.ZENDRIK_DESKTOP_BINARY);
measuring(program);
const rounds = 30;
const dist = path.join(path.dirname(fileURLToPath(import.meta.url)), "../web/dist");
const p = await startProgram(program);
let failed = false;
try {
  const r = await p.session.execute(
    `const rounds = arguments[0];
     const names = new Set();
     for (const s of document.querySelectorAll("script[src], link[href]")) names.add(new URL(s.src || s.href, location.href).href);
     for (const e of performance.getEntriesByType("resource")) names.add(e.name);
     const isAsset = (n) => /^app:\\/\\/localhost\\/assets\\/[^?#]+\\.js$/.test(n);
     // The first screen's scripts: those the page names, and those their
     // static imports reach (the page lists no preloads, so its module
     // graph is followed rather than its tags); dynamic imports are not.
     const queue = [...names].filter(isAsset);
     const scripts = [];
     let largest = null, text = "";
     while (queue.length) {
       const n = queue.shift();
       if (scripts.includes(n)) continue;
       scripts.push(n);
       const t = await (await fetch(n)).text();
       if (!largest || t.length > text.length) { largest = n; text = t; }
       for (const m of t.matchAll(/(?:from|import)\\s*["'](\\.\\/[^"']+\\.js)["']/g)) {
         const next = new URL(m[1], n).href;
         if (isAsset(next) && !scripts.includes(next)) queue.push(next);
       }
     }
     if (!largest) return { scripts };
     for (let i = 0; i < 5; i++) await (await fetch(largest)).arrayBuffer();
     let running = true, gap = 0, ticks = 0, last = performance.now();
     const timer = () => { const n = performance.now(); gap = Math.max(gap, n - last); last = n; ticks++; if (running) setTimeout(timer, 0); };
     // A MessageChannel ping as well: a task per turn, never throttled.
     let msgGap = 0, msgTicks = 0, lastMsg = performance.now();
     const channel = new MessageChannel();
     channel.port1.onmessage = () => { const n = performance.now(); msgGap = Math.max(msgGap, n - lastMsg); lastMsg = n; msgTicks++; if (running) channel.port2.postMessage(0); };
     last = lastMsg = performance.now(); setTimeout(timer, 0); channel.port2.postMessage(0);
     const times = [];
     let bytes = 0;
     for (let i = 0; i < rounds; i++) {
       const t0 = performance.now();
       bytes = (await (await fetch(largest)).arrayBuffer()).byteLength;
       times.push(performance.now() - t0);
     }
     // Batches of 10 in a row, as the page clock has a 1 ms resolution.
     const batches = [];
     for (let b = 0; b < 10; b++) {
       const t0 = performance.now();
       for (let i = 0; i < 10; i++) await (await fetch(largest)).arrayBuffer();
       batches.push((performance.now() - t0) / 10);
     }
     running = false;
     await new Promise((r) => setTimeout(r, 20));
     return { scripts, largest, bytes, text, times, batches, gap, ticks, msgGap, msgTicks, visibility: document.visibilityState };`,
    [rounds],
    120000,
  );
  if (!r.largest) throw new Error(`no /assets/*.js found in the page: ${JSON.stringify(r.scripts)}`);
  const name = r.largest.replace("app://localhost/", "");
  let source = Buffer.from(r.text, "utf8");
  let origin = "the bytes fetched from the page";
  const onDisk = path.join(dist, name);
  if (existsSync(onDisk) && readFileSync(onDisk).equals(source)) {
    source = readFileSync(onDisk);
    origin = `web/dist/${name}`;
  }
  const compressed = zlib.brotliCompressSync(source, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: source.length },
  });
  for (let i = 0; i < 5; i++) zlib.brotliDecompressSync(compressed);
  const decodes = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    const out = zlib.brotliDecompressSync(compressed);
    decodes.push(performance.now() - t0);
    if (out.length !== source.length) throw new Error("brotli round trip changed the size");
  }
  const fetchP50 = quantile(r.batches, 0.5), decodeP50 = quantile(decodes, 0.5);
  console.log(`largest embedded script: ${name} (${r.bytes} bytes; ${r.scripts.length} scripts seen), brotli q11 ${compressed.length} bytes (compressed from ${origin})`);
  console.log(`fetch from the page: p50 ${fmt(fetchP50)} (10 batches of 10 in a row); single fetches at 1 ms resolution over ${rounds}: p50 ${fmt(quantile(r.times, 0.5))}, max ${fmt(Math.max(...r.times))}`);
  console.log(`brotliDecompressSync in Node over ${rounds}: p50 ${fmt(decodeP50)}`);
  const ratio = fetchP50 / decodeP50;
  target("fetch of the largest script / brotli decode, p50 ratio", `${ratio.toFixed(2)} x`, "<= 1.5 x", ratio <= 1.5, {
    ours: { p50: fetchP50, p99: quantile(r.batches, 0.99) },
    reference: { p50: decodeP50, p99: quantile(decodes, 0.99) },
  });
  console.log(`largest page tick gap during the fetches (page ${r.visibility}): timer ${fmt(r.gap)} (${r.ticks} ticks), MessageChannel ${fmt(r.msgGap)} (${r.msgTicks} ticks)`);
  figure("largest page tick gap during the fetches (MessageChannel)", fmt(r.msgGap));
} catch (err) {
  failed = true;
  console.error(err);
} finally {
  await p.stop();
}
process.exit(failed ? 1 : 0);
