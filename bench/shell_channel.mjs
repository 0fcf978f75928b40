// A no-op round trip through the command channel (harness_echo with a tiny
// value) against fetch() of a small app:// asset from the same page, in the
// same run; then a 64 MiB echo against 64 MiB fetched from app://, with the
// program's peak resident set. Targets: p50 ≤ 1.5 × fetch and ≤ 2 ms;
// 64 MiB ≤ 3 × fetch. The other ratios and the peak resident set are rows
// without a goal.
//
//   tests/support/with-display.sh -- node bench/shell_channel.mjs build/bench/bench/shell_harness
//
// The page's clock (performance.now) has a 1 ms resolution here, so the
// per-call figures are measured over batches of 10 serial calls (the batch
// time divided by 10); per-call samples at 1 ms resolution are printed too.
import { fmt, peakRssMiB, programAt, quantile, startProgram } from "./shell_common.mjs";
import { figure, measuring, target } from "./support/figures.mjs";

const program = programAt(process.argv[2] || process.env.ZENDRIK_SHELL_HARNESS);
measuring(program);
const calls = 500;
const batch = 10;
const p = await startProgram(program);
let failed = false;
try {
  // The fixture site has no 16-byte asset: app.js (95 bytes) is its
  // smallest; a Range request for its first 16 bytes is measured as well.
  const small = await p.session.execute(
    `const shell = window.__zendrikShell;
     const calls = arguments[0], batch = arguments[1];
     const echo = () => shell.invoke("harness_echo", { value: "x" });
     const fetchWhole = () => fetch("app://localhost/app.js").then((r) => r.arrayBuffer());
     const fetch16 = () => fetch("app://localhost/app.js", { headers: { Range: "bytes=0-15" } }).then((r) => r.arrayBuffer());
     const size = (await fetchWhole()).byteLength, size16 = (await fetch16()).byteLength;
     for (let i = 0; i < 50; i++) { await echo(); await fetchWhole(); await fetch16(); }
     const series = async (f) => {
       const batches = [], single = [];
       for (let b = 0; b < calls / batch; b++) {
         const t0 = performance.now();
         for (let i = 0; i < batch; i++) {
           const s = performance.now();
           await f();
           single.push(performance.now() - s);
         }
         batches.push((performance.now() - t0) / batch);
       }
       return { batches, single };
     };
     // Interleaved so that both see the same conditions.
     const out = { echo: { batches: [], single: [] }, whole: { batches: [], single: [] }, r16: { batches: [], single: [] } };
     for (let round = 0; round < 5; round++) {
       for (const [k, f] of [["echo", echo], ["whole", fetchWhole], ["r16", fetch16]]) {
         const r = await series(f);
         out[k].batches.push(...r.batches);
         out[k].single.push(...r.single);
       }
     }
     const inFlight = async (f) => {
       const t0 = performance.now();
       await Promise.all(Array.from({ length: 100 }, f));
       return performance.now() - t0;
     };
     const flight = { echo: [], whole: [] };
     for (let i = 0; i < 20; i++) { flight.echo.push(await inFlight(echo)); flight.whole.push(await inFlight(fetchWhole)); }
     const bad = (await echo()) !== "x";
     return { size, size16, out, flight, bad };`,
    [calls / 5, batch],
    120000,
  );
  if (small.bad) throw new Error("harness_echo did not echo");
  const e = small.out.echo, w = small.out.whole, r = small.out.r16;
  const echoP50 = quantile(e.batches, 0.5), wholeP50 = quantile(w.batches, 0.5), r16P50 = quantile(r.batches, 0.5);
  console.log(`echo round trip, serial (${e.single.length} calls, batches of ${batch}): p50 ${fmt(echoP50)}, p99 ${fmt(quantile(e.batches, 0.99))}; single calls at 1 ms resolution: p50 ${fmt(quantile(e.single, 0.5))}, p99 ${fmt(quantile(e.single, 0.99))}`);
  console.log(`fetch app.js (${small.size} bytes), serial: p50 ${fmt(wholeP50)}, p99 ${fmt(quantile(w.batches, 0.99))}`);
  console.log(`fetch app.js Range bytes=0-15 (${small.size16} bytes), serial: p50 ${fmt(r16P50)}, p99 ${fmt(quantile(r.batches, 0.99))}`);
  const fe = quantile(small.flight.echo, 0.5), fw = quantile(small.flight.whole, 0.5);
  console.log(`100 in flight (20 rounds, p50 of the round): echo ${fmt(fe)} (${fmt(fe / 100)} per call), fetch ${fmt(fw)} (${fmt(fw / 100)} per call)`);
  const echo = { p50: echoP50, p99: quantile(e.batches, 0.99) };
  const ratio16 = echoP50 / r16P50;
  target("echo round trip / 16-byte fetch, p50 ratio", `${ratio16.toFixed(2)} x`, "<= 1.5 x", ratio16 <= 1.5, {
    ours: echo,
    reference: { p50: r16P50, p99: quantile(r.batches, 0.99) },
  });
  target("echo round trip, p50", fmt(echoP50), "<= 2 ms", echoP50 <= 2, { ours: echo });
  figure("echo round trip / fetch of the whole app.js, p50 ratio", `${(echoP50 / wholeP50).toFixed(2)} x`, {
    ours: echo,
    reference: { p50: wholeP50, p99: quantile(w.batches, 0.99) },
  });
  figure("100 in flight, echo / fetch, p50 ratio of the round", `${(fe / fw).toFixed(2)} x`, {
    ours: { p50: fe, p99: quantile(small.flight.echo, 0.99) },
    reference: { p50: fw, p99: quantile(small.flight.whole, 0.99) },
  });

  const rssBefore = peakRssMiB(p.pid);
  const big = await p.session.execute(
    `const shell = window.__zendrikShell;
     const size = 64 * 1024 * 1024;
     const bytes = new Uint8Array(size);
     for (let i = 0; i < size; i++) bytes[i] = 97 + (i % 26);
     const text = new TextDecoder().decode(bytes);
     const echoTimes = [], fetchTimes = [];
     let asset = 0, fetches = 0;
     for (let round = 0; round < 3; round++) {
       let t0 = performance.now();
       const echoed = await shell.invoke("harness_echo", { value: text });
       echoTimes.push(performance.now() - t0);
       if (echoed.length !== size) return { bad: echoed.length };
       t0 = performance.now();
       let got = 0; fetches = 0;
       while (got < size) {
         const b = await (await fetch("app://localhost/video.webm")).arrayBuffer();
         asset = b.byteLength; got += b.byteLength; fetches++;
       }
       fetchTimes.push(performance.now() - t0);
     }
     return { echoTimes, fetchTimes, asset, fetches };`,
    [],
    120000,
  );
  if (big.bad !== undefined) throw new Error(`64 MiB echo came back with ${big.bad} characters`);
  const be = quantile(big.echoTimes, 0.5), bf = quantile(big.fetchTimes, 0.5);
  console.log(`64 MiB echo (3 rounds, median): ${fmt(be)}  [${big.echoTimes.map((t) => t.toFixed(0)).join(", ")}]`);
  console.log(`64 MiB fetched: the fixture site has no 64 MiB asset, so its largest (video.webm, ${big.asset} bytes) is fetched ${big.fetches} times in a row (median of 3): ${fmt(bf)}  [${big.fetchTimes.map((t) => t.toFixed(0)).join(", ")}]`);
  const bigRatio = be / bf;
  target("64 MiB echo / 64 MiB fetch, median ratio", `${bigRatio.toFixed(2)} x`, "<= 3 x", bigRatio <= 3, {
    ours: { p50: be, p99: quantile(big.echoTimes, 0.99) },
    reference: { p50: bf, p99: quantile(big.fetchTimes, 0.99) },
  });
  const rssAfter = peakRssMiB(p.pid);
  console.log(`peak RSS of shell_harness (pid ${p.pid}, VmHWM): ${rssBefore.toFixed(1)} MiB before the 64 MiB runs, ${rssAfter.toFixed(1)} MiB after`);
  figure("peak RSS of shell_harness after the 64 MiB runs", `${rssAfter.toFixed(1)} MiB`, { unit: "MiB" });
} catch (err) {
  failed = true;
  console.error(err);
} finally {
  await p.stop();
}
process.exit(failed ? 1 : 0);
