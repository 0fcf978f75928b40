// Cold start and idle memory of the product against a bare WebKitGTK window
// (bench/bare_webview.c, the same WebKitGTK API, scheme registration, cache
// model and window size) showing the same web/dist. Both are started the
// same way: WebKitWebDriver launches them (through e2e/run-with-status.sh,
// which records the pid) in a fresh HOME, and the same page script watches
// for the first screen.
//
// - Cold start: from the request that launches the program to the first
//   frame drawn with the page loaded, the first step's screen in it (the
//   welcome page of a fresh profile, `.welcome`; `.workspace` for a profile
//   that opens there) and the window visible. The script runs once the page has loaded; when the screen is
//   already there by then ("late"), the page's load end is taken, a lower
//   bound that favours whichever program it happens to. p50 and p99.
//   Target: p50 <= 1.2 x the bare window's.
// - Idle memory: after 20 s idle, the PSS (/proc/<pid>/smaps_rollup) of the
//   program and every process below it (the WebKit web and network
//   processes). Target: p50 of the total <= 1.3 x the bare window's.
//
//   tests/support/with-display.sh -- node bench/cold_start.mjs <zendrik-desktop> <bare_webview> \
//     [--runs N] [--idle-runs N] [--idle S]
// Run it under its own X server and session bus, as scripts/bench does.
// The rows are judged by the build of the product (bare_webview refuses to
// run unoptimised).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Session, freePort, makeHome, request as driverRequest, sleep, waitFor } from "../e2e/webdriver.mjs";
import { quantile } from "./shell_common.mjs";
import { figure, measuring, target } from "./support/figures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, "../web/dist");
const [product, bare] = process.argv.slice(2, 4).map((p) => p && path.resolve(p));
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const runs = option("--runs", 7);
const idleRuns = option("--idle-runs", 3);
const idleSeconds = option("--idle", 20);
const verbose = Boolean(process.env.ZENDRIK_E2E_VERBOSE);

for (const [what, file] of [
  ["zendrik-desktop", product],
  ["bare_webview", bare],
  ["web/dist/index.html", path.join(dist, "index.html")],
]) {
  if (!file || !existsSync(file)) {
    console.error(`no ${what} at ${file}`);
    console.error("usage: node bench/cold_start.mjs <zendrik-desktop> <bare_webview> [--runs N]");
    process.exit(2);
  }
}
measuring(product);

// The first screen, seen from the page: {at (epoch ms), late, loadEnd,
// screenAt, visibleAt} (the last two when seen happening).
const kFirstScreen = `
  const nav = performance.getEntriesByType("navigation")[0];
  const loadEnd = nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : Date.now();
  const hasScreen = () => document.querySelector(".app-step .welcome, .app-step .workspace") !== null;
  const visible = () => document.visibilityState === "visible";
  const ready = () => hasScreen() && visible();
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(Date.now()), 0)));
  if (ready()) return { at: loadEnd, late: true, loadEnd };
  let screenAt = hasScreen() ? 0 : null;
  let visibleAt = visible() ? 0 : null;
  return await new Promise((resolve) => {
    let done = false;
    const check = () => {
      if (screenAt === null && hasScreen()) screenAt = Date.now();
      if (visibleAt === null && visible()) visibleAt = Date.now();
      if (done || !ready()) return;
      done = true;
      observer.disconnect();
      document.removeEventListener("visibilitychange", check);
      drawn().then((at) => resolve({ at, late: false, loadEnd, screenAt, visibleAt }));
    };
    const observer = new MutationObserver(check);
    observer.observe(document, { childList: true, subtree: true, attributes: true });
    document.addEventListener("visibilitychange", check);
    check();
  });`;

// Pids of `pid` and every process below it.
function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // Ended meanwhile.
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++)
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

// CPU time (user + system, ms) a process has used so far.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ
  } catch {
    return 0;
  }
}

function pssMiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// One launch: cold start, then (when asked) the memory after the idle time.
async function launch(binary, args, measureIdle) {
  const home = makeHome("zendrik-cold-start-");
  const record = path.join(home.root, "record");
  mkdirSync(record);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: {
      ...process.env,
      ...home.env,
      NO_AT_BRIDGE: "1",
      ZENDRIK_E2E_BINARY: binary,
      ZENDRIK_E2E_RECORD: record,
    },
    stdio: ["ignore", verbose ? "inherit" : "ignore", verbose ? "inherit" : "ignore"],
  });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  try {
    await waitFor(
      async () => {
        try {
          await driverRequest(base, "GET", "/status", undefined, 1000);
          return true;
        } catch {
          return false;
        }
      },
      { timeoutMs: 30000, what: "WebKitWebDriver" },
    );
    const capabilities = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": {
            binary: path.join(here, "../e2e/run-with-status.sh"),
            args: ["--automation", ...args],
          },
          timeouts: { script: 120000 },
        },
      },
    };
    const launched = Date.now();
    const created = await driverRequest(base, "POST", "/session", capabilities, 60000);
    session = new Session(base, created.sessionId, driver);
    const screen = await session.execute(kFirstScreen, [], 120000);
    const pidFile = path.join(record, "pid");
    await waitFor(() => existsSync(pidFile), { what: "the program's pid" });
    const pid = Number(readFileSync(pidFile, "utf8").trim());
    const cpuToScreen = processTree(pid).reduce((sum, p) => sum + cpuMs(p), 0);
    const since = (t) => (t ? t - launched : null);
    const result = {
      startMs: screen.at - launched,
      late: screen.late,
      loadMs: screen.loadEnd - launched,
      screenMs: since(screen.screenAt),
      visibleMs: since(screen.visibleAt),
      cpuMs: cpuToScreen,
    };
    if (measureIdle) {
      await sleep(idleSeconds * 1000);
      const tree = processTree(pid).map((p) => ({ pid: p, name: processName(p), pss: pssMiB(p) }));
      result.ownPss = tree[0].pss;
      result.totalPss = tree.reduce((sum, p) => sum + p.pss, 0);
      result.tree = tree;
    }
    return result;
  } finally {
    if (session) await session.close();
    if (driver.exitCode === null && driver.signalCode === null) {
      const exited = new Promise((r) => driver.once("exit", r));
      driver.kill("SIGTERM");
      await exited;
    }
    // The program ends when the driver closes its view; make sure of it.
    const pidFile = path.join(record, "pid");
    if (existsSync(pidFile)) {
      const pid = Number(readFileSync(pidFile, "utf8").trim());
      try {
        await waitFor(
          () => {
            try {
              process.kill(pid, 0);
              return false;
            } catch {
              return true;
            }
          },
          { timeoutMs: 5000, what: "the program's end" },
        );
      } catch {
        process.kill(pid, "SIGTERM");
      }
    }
    home.remove();
  }
}

const sides = [
  { name: "zendrik-desktop", binary: product, args: [] },
  { name: "bare WebKitGTK window", binary: bare, args: [dist] },
];
for (const side of sides) side.samples = [];

// A first launch of each warms the disk cache; not counted.
for (const side of sides) await launch(side.binary, side.args, false);
for (let i = 0; i < runs; i++)
  for (const side of sides) side.samples.push(await launch(side.binary, side.args, i < idleRuns));

const figures = (values) => ({ p50: quantile(values, 0.5), p99: quantile(values, 0.99) });
const seen = (values) => {
  const v = values.filter((x) => typeof x === "number");
  return v.length ? `p50 ${quantile(v, 0.5).toFixed(0)} ms` : "before the page was looked at";
};
const [ours, ref] = sides.map((side) => ({
  start: figures(side.samples.map((s) => s.startMs)),
  load: figures(side.samples.map((s) => s.loadMs)),
  screen: seen(side.samples.map((s) => s.screenMs)),
  cpu: figures(side.samples.map((s) => s.cpuMs)),
  visible: seen(side.samples.map((s) => s.visibleMs)),
  late: side.samples.filter((s) => s.late).length,
  total: figures(side.samples.filter((s) => s.totalPss).map((s) => s.totalPss)),
  own: figures(side.samples.filter((s) => s.ownPss).map((s) => s.ownPss)),
  tree: side.samples.find((s) => s.tree)?.tree ?? [],
}));

console.log(`cold start, launch to first screen drawn (${runs} launches each, after one warm-up):`);
for (const [side, f] of [
  [sides[0], ours],
  [sides[1], ref],
]) {
  console.log(
    `  ${side.name.padEnd(24)} p50 ${f.start.p50.toFixed(0)} ms  p99 ${f.start.p99.toFixed(0)} ms` +
      `  (page loaded: p50 ${f.load.p50.toFixed(0)} ms; screen already there when looked for: ${f.late} of ${runs})`,
  );
  console.log(`    first step's screen added: ${f.screen}; window visible: ${f.visible}`);
  console.log(`    CPU time of the process tree by then: p50 ${f.cpu.p50.toFixed(0)} ms`);
}
const startRatio = ours.start.p50 / ref.start.p50;
console.log(`  ratio ${startRatio.toFixed(2)} p50, ${(ours.start.p99 / ref.start.p99).toFixed(2)} p99`);
target("cold start to first screen, p50 ratio to bare window", `${startRatio.toFixed(2)} x`, "<= 1.2 x", startRatio <= 1.2, {
  ours: ours.start,
  reference: ref.start,
});

if (idleRuns > 0) {
  console.log(`idle memory, PSS after ${idleSeconds} s idle (${idleRuns} launches each):`);
  for (const [side, f] of [
    [sides[0], ours],
    [sides[1], ref],
  ]) {
    console.log(
      `  ${side.name.padEnd(24)} total p50 ${f.total.p50.toFixed(1)} MiB  p99 ${f.total.p99.toFixed(1)} MiB;` +
        ` own process p50 ${f.own.p50.toFixed(1)} MiB`,
    );
    console.log(`    ${f.tree.map((p) => `${p.name} ${p.pss.toFixed(1)}`).join(", ")} (MiB, one launch)`);
  }
  const memoryRatio = ours.total.p50 / ref.total.p50;
  console.log(`  ratio ${memoryRatio.toFixed(2)} total, ${(ours.own.p50 / ref.own.p50).toFixed(2)} own process`);
  target("idle PSS of the process tree, p50 ratio to bare window", `${memoryRatio.toFixed(2)} x`, "<= 1.3 x", memoryRatio <= 1.3, {
    ours: ours.total,
    reference: ref.total,
    unit: "MiB",
  });
  figure("idle PSS, own process only, p50 ratio to bare window", `${(ours.own.p50 / ref.own.p50).toFixed(2)} x`, {
    ours: ours.own,
    reference: ref.own,
    unit: "MiB",
  });
}
