// Shared by the shell benchmarks: starts a program under WebKitWebDriver
// through e2e/run-with-status.sh (which records its pid), in its own HOME,
// and stops everything by pid. Their rows are printed and gathered through
// bench/support/figures.mjs; the quantile here is their own (the sample
// above the middle for an even count), kept so their figures stay
// comparable with earlier runs.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { makeHome, startSession, waitFor } from "../e2e/webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// The program a benchmark measures, as a full path; ends the benchmark
// with exit status 2 when there is none.
export function programAt(binary) {
  if (!binary || !existsSync(binary)) {
    console.error(`no program at ${binary}`);
    process.exit(2);
  }
  return path.resolve(binary);
}

export async function startProgram(binary) {
  programAt(binary);
  const home = makeHome("zendrik-bench-");
  const record = path.join(home.root, "record");
  mkdirSync(record);
  const run = await startSession({
    binary: path.join(here, "../e2e/run-with-status.sh"),
    env: {
      ...home.env,
      NO_AT_BRIDGE: "1",
      ZENDRIK_E2E_BINARY: path.resolve(binary),
      ZENDRIK_E2E_RECORD: record,
      ZENDRIK_HARNESS_LOG: path.join(home.root, "harness.log"),
    },
    log: (t) => process.env.ZENDRIK_E2E_VERBOSE && console.log(t),
  });
  const pidFile = path.join(record, "pid");
  await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim(), { what: "the program's pid" });
  const pid = Number(readFileSync(pidFile, "utf8").trim());
  await waitFor(async () => (await run.session.execute("return document.readyState")) === "complete", {
    what: "the page",
  });
  // Scripts may run up to two minutes.
  await fetch(`${run.session.base}${run.session.route("/timeouts")}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ script: 120000 }),
  });
  const stop = async () => {
    await run.stop();
    // The program ends when the driver closes its view; make sure of it.
    try {
      process.kill(pid, 0);
      await new Promise((r) => setTimeout(r, 2000));
      process.kill(pid, 0);
      process.kill(pid, "SIGTERM");
    } catch {
      // Already ended.
    }
    home.remove();
  };
  return { session: run.session, pid, stop };
}

// Peak resident set of a process, in MiB (VmHWM).
export function peakRssMiB(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

export function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

export const fmt = (ms) => `${ms.toFixed(3)} ms`;
