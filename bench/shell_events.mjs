// 10,000 events emitted from a worker thread (harness_burst) delivered to a
// page listener, as the shell delivers them (batched): total time, whether
// order is kept, and the largest gap between the page's
// requestAnimationFrame and timer ticks during the burst (target ≤ 50 ms).
//
//   tests/support/with-display.sh -- node bench/shell_events.mjs build/bench/bench/shell_harness
//
// harness_burst sends the event's index (a small integer) as its payload and
// has no payload-size argument, so the events measured here are not 4 KiB
// each. The reference of one page evaluation per event would need a change
// to the shell and is not measured.
import { fmt, programAt, startProgram } from "./shell_common.mjs";
import { figure, measuring, target } from "./support/figures.mjs";

const program = programAt(process.argv[2] || process.env.ZENDRIK_SHELL_HARNESS);
measuring(program);
const count = 10000;
const p = await startProgram(program);
let failed = false;
try {
  const rounds = [];
  for (let round = 0; round < 3; round++) {
    const r = await p.session.execute(
      `const shell = window.__zendrikShell;
       const count = arguments[0], event = "bench" + arguments[1];
       const got = [];
       let payloadBytes = 0;
       const id = await shell.invoke("plugin:event|listen", { event, target: { kind: "Any" },
         handler: shell.callback((e) => { got.push(e.payload); if (got.length === 1) payloadBytes = JSON.stringify(e.payload).length; }) });
       let running = true, rafGap = 0, timerGap = 0, rafTicks = 0, timerTicks = 0, msgGap = 0, msgTicks = 0;
       let lastRaf = performance.now(), lastTimer = performance.now(), lastMsg = performance.now();
       // A MessageChannel ping: a task per turn of the loop, never throttled.
       const channel = new MessageChannel();
       channel.port1.onmessage = () => { const n = performance.now(); msgGap = Math.max(msgGap, n - lastMsg); lastMsg = n; msgTicks++; if (running) channel.port2.postMessage(0); };
       const raf = (t) => { const n = performance.now(); rafGap = Math.max(rafGap, n - lastRaf); lastRaf = n; rafTicks++; if (running) requestAnimationFrame(raf); };
       const timer = () => { const n = performance.now(); timerGap = Math.max(timerGap, n - lastTimer); lastTimer = n; timerTicks++; if (running) setTimeout(timer, 0); };
       await new Promise((r) => setTimeout(r, 100));
       lastRaf = lastTimer = lastMsg = performance.now();
       requestAnimationFrame(raf); setTimeout(timer, 0); channel.port2.postMessage(0);
       const t0 = performance.now();
       await shell.invoke("harness_burst", { event, count });
       const emitted = performance.now() - t0;
       const deadline = Date.now() + 60000;
       while (got.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 1));
       const end = performance.now();
       const total = end - t0;
       running = false;
       // A gap still open when the last event arrived counts too.
       msgGap = Math.max(msgGap, end - lastMsg);
       timerGap = Math.max(timerGap, end - lastTimer);
       if (rafTicks) rafGap = Math.max(rafGap, end - lastRaf);
       await new Promise((r) => setTimeout(r, 50));
       await shell.invoke("plugin:event|unlisten", { event, eventId: id });
       return { received: got.length, inOrder: got.length === count && got.every((v, i) => v === i),
         emitted, total, rafGap, timerGap, rafTicks, timerTicks, msgGap, msgTicks, payloadBytes, visibility: document.visibilityState };`,
      [count, round],
      120000,
    );
    rounds.push(r);
    console.log(`round ${round + 1}: ${r.received}/${count} events (payload ${r.payloadBytes} bytes of JSON) in ${fmt(r.total)} (harness_burst answered after ${fmt(r.emitted)}); order kept: ${r.inOrder}; page ${r.visibility}; largest gap between ticks: MessageChannel ${fmt(r.msgGap)} (${r.msgTicks} ticks), requestAnimationFrame ${fmt(r.rafGap)} (${r.rafTicks} ticks), timer ${fmt(r.timerGap)} (${r.timerTicks} ticks)`);
  }
  const median = (k) => [...rounds.map((r) => r[k])].sort((a, b) => a - b)[1];
  const gap = Math.max(...rounds.map((r) => Math.max(r.msgGap, r.rafTicks ? r.rafGap : 0)));
  console.log(`batched delivery of ${count} events: median ${fmt(median("total"))} (${fmt(median("total") / count)} per event)`);
  figure(`batched delivery of ${count} events, median of 3 rounds`, fmt(median("total")));
  console.log(`order kept in every round: ${rounds.every((r) => r.inOrder)}`);
  console.log("loop stall taken from the MessageChannel ticks (and requestAnimationFrame when it ticks); timers of a hidden page are throttled, so their gaps are printed but not used");
  target("largest page loop stall during the bursts", fmt(gap), "<= 50 ms", gap <= 50);
  console.log(`ratio: ${(gap / 50).toFixed(2)} (largest stall / 50 ms target)`);
  console.log("payload: harness_burst sends each event's index, not 4 KiB: the 4 KiB case is not measured");
  console.log("reference (one page evaluation per event): not measured, it needs a change to the shell");
  if (!rounds.every((r) => r.received === count)) failed = true;
} catch (err) {
  failed = true;
  console.error(err);
} finally {
  await p.stop();
}
process.exit(failed ? 1 : 0);
