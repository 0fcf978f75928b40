// What every benchmark row prints, for the Node, page and window
// benchmarks, spelled as bench/support/figures.h spells it for the C++
// ones: p50 and p99 (nearest rank) and one line per judged target ending in
// "met" or "MISSED", so that a missed target is never hidden.
//
// Each judged row is also appended as one JSON line to the file named by
// ZENDRIK_BENCH_ROWS when it is set: scripts/bench gathers those lines of
// every benchmark into one table (bench/summary.mjs).
import { appendFileSync, existsSync, readFileSync } from "node:fs";
import path from "node:path";

// Nearest rank: the smallest sample with at least q of them at or below it.
export function quantile(values, q) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.ceil(q * sorted.length);
  return sorted[Math.min(Math.max(rank, 1), sorted.length) - 1];
}

export function latency(values) {
  return { p50: quantile(values, 0.5), p99: quantile(values, 0.99), max: values.length ? Math.max(...values) : 0, count: values.length };
}

export const verdict = (met) => (met ? "met" : "MISSED");

const OPTIMISED_TYPES = new Set(["Release", "RelWithDebInfo", "MinSizeRel"]);

// What the figures were measured on. The interface's code is measured as
// its production build bundles it (web/dist, or esbuild over web/src), so
// that is the default; a benchmark of a native program says which build
// the program is (`buildOfProgram`).
let build = { type: "production bundle", optimised: true };

// The CMake build type of the build folder a program lies in (the nearest
// CMakeCache.txt above it), and whether that build is optimised.
export function buildOfProgram(program) {
  for (let dir = path.dirname(path.resolve(program)); ; dir = path.dirname(dir)) {
    const cache = path.join(dir, "CMakeCache.txt");
    if (existsSync(cache)) {
      const type = /^CMAKE_BUILD_TYPE:[A-Z]*=(.*)$/m.exec(readFileSync(cache, "utf8"))?.[1] || "none";
      return { type, optimised: OPTIMISED_TYPES.has(type) };
    }
    if (dir === path.dirname(dir)) return { type: "unknown", optimised: false };
  }
}

// Judges this benchmark's rows by the build of `program`.
export function measuring(program) {
  build = buildOfProgram(program);
  if (!build.optimised)
    console.log(`note: ${program} is a ${build.type} build: its rows get no verdict (scripts/bench builds Release)`);
  return build;
}

// A figure printed without a goal: "figure <what>: <value>".
export function figure(what, value, { ours = null, reference = null, unit = "ms" } = {}) {
  console.log(`figure ${what}: ${value}`);
  appendRow({ row: what, value: String(value), goal: null, met: true, unit, ours, reference });
}

const benchName = path.basename(process.argv[1] ?? "bench", ".mjs");

// "target <what>: <value> (goal <goal>): met|MISSED"; returns `met`. `ours`
// and `reference` are the latencies the figure came from, when it came
// from latencies (`latency(samples)`), in `unit`.
export function target(what, value, goal, met, { ours = null, reference = null, unit = "ms" } = {}) {
  const said = build.optimised ? verdict(met) : `no verdict (${build.type} build)`;
  console.log(`target ${what}: ${value} (goal ${goal}): ${said}`);
  appendRow({ row: what, value: String(value), goal, met: Boolean(met), unit, ours, reference });
  return met;
}

function appendRow(row) {
  const rows = process.env.ZENDRIK_BENCH_ROWS;
  if (rows) appendFileSync(rows, `${JSON.stringify({ bench: benchName, ...row, build: build.type, optimised: build.optimised })}\n`);
}
