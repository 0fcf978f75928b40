// The bench runner's own checks: how rows of several runs are judged, that
// every benchmark in bench/ is one the runner knows, and that a row of an
// unoptimised program gets no verdict.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { benchmarks, HELPERS } from "../support/catalogue.mjs";
import { judge } from "../summary.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const row = (fields) => ({ bench: "b", row: "r", value: "1 x", goal: "<= 1.5 x", met: true, build: "Release", optimised: true, unit: "ms", ours: null, reference: null, ...fields });

test("a row's verdict over its runs", () => {
  const cases = [
    { runs: [{ met: true }, { met: true }], verdict: "met" },
    { runs: [{ met: false }, { met: false }], verdict: "MISSED" },
    { runs: [{ met: true }, { met: false }, { met: true }], verdict: "straddles (2 of 3 met)" },
    { runs: [{ met: true, optimised: false, build: "Debug" }], verdict: "no verdict (Debug build)" },
    { runs: [{ met: true }, { met: false, optimised: false, build: "Debug" }], verdict: "no verdict (Debug build)" },
    { runs: [{ goal: null }], verdict: "no goal" },
  ];
  for (const { runs, verdict } of cases) {
    const [judged] = judge(runs.map(row));
    assert.equal(judged.verdict, verdict, JSON.stringify(runs));
    assert.equal(judged.runs, runs.length);
  }
});

test("a row's figure is the median of its runs, with their spread and percentiles", () => {
  const [judged, other] = judge([
    row({ value: "1.50 x", ours: { p50: 3, p99: 9 }, reference: { p50: 2, p99: 4 } }),
    row({ row: "other", value: "+0.5 ms" }),
    row({ value: "1.32 x", ours: { p50: 1, p99: 7 }, reference: { p50: 1, p99: 5 } }),
    row({ value: "1.41 x", ours: { p50: 2, p99: 8 }, reference: { p50: 1, p99: 6 } }),
  ]);
  assert.equal(judged.row, "r");
  assert.equal(judged.figure, "1.41");
  assert.deepEqual(judged.spread, { min: 1.32, max: 1.5 });
  assert.deepEqual(judged.values, ["1.50 x", "1.32 x", "1.41 x"]);
  assert.deepEqual([judged.p50, judged.p99, judged.reference_p50, judged.reference_p99], [2, 8, 1, 5]);
  // Rows are kept apart by name and shown as first seen; one run keeps its text.
  assert.equal(other.row, "other");
  assert.equal(other.figure, "+0.5 ms");
  assert.equal(other.spread, null);
});

test("every benchmark in bench/ is one the runner runs, and a new script is refused until it says how it runs", () => {
  const out = path.join(root, "build/bench");
  const listed = new Set(benchmarks(root, out).map((b) => b.name));
  const files = readdirSync(path.join(root, "bench")).filter((f) => /\.(cpp|mjs)$/.test(f));
  for (const file of files) {
    const name = file.replace(/\.(cpp|mjs)$/, "");
    assert.ok(listed.has(name) || HELPERS.has(name), `${file} is not run`);
  }
  for (const b of benchmarks(root, out)) assert.match(b.kind, /^(cpp|node|page|window|harness)$/);

  const folder = mkdtempSync(path.join(os.tmpdir(), "bench-catalogue-"));
  try {
    mkdirSync(path.join(folder, "bench"));
    writeFileSync(path.join(folder, "bench/chat_list.mjs"), "");
    writeFileSync(path.join(folder, "bench/spawn_bench.cpp"), "");
    assert.deepEqual(benchmarks(folder, out).map((b) => [b.name, b.kind]), [["chat_list", "page"], ["spawn_bench", "cpp"]]);
    writeFileSync(path.join(folder, "bench/new_figure.mjs"), "");
    assert.throws(() => benchmarks(folder, out), /bench\/new_figure\.mjs is neither a benchmark/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("a row is judged only when the program measured is an optimised build", () => {
  const folder = mkdtempSync(path.join(os.tmpdir(), "bench-figures-"));
  try {
    const figures = pathToFileURL(path.join(root, "bench/support/figures.mjs")).href;
    const script = path.join(folder, "probe.mjs");
    writeFileSync(
      script,
      `import { measuring, target } from ${JSON.stringify(figures)};\n` +
        `if (process.argv[2]) measuring(process.argv[2]);\n` +
        `target("p50 ratio", "2.00 x", "<= 1.5 x", false, { ours: { p50: 2, p99: 3 }, reference: { p50: 1, p99: 2 } });\n`,
    );
    for (const type of ["Debug", "Release"]) mkdirSync(path.join(folder, type, "src"), { recursive: true });
    writeFileSync(path.join(folder, "Debug/CMakeCache.txt"), "CMAKE_BUILD_TYPE:STRING=Debug\n");
    writeFileSync(path.join(folder, "Release/CMakeCache.txt"), "CMAKE_BUILD_TYPE:STRING=Release\n");
    const cases = [
      { program: null, said: "MISSED", build: "production bundle", optimised: true },
      { program: path.join(folder, "Release/src/program"), said: "MISSED", build: "Release", optimised: true },
      { program: path.join(folder, "Debug/src/program"), said: "no verdict (Debug build)", build: "Debug", optimised: false },
    ];
    for (const { program, said, build, optimised } of cases) {
      const rows = path.join(folder, "rows.jsonl");
      rmSync(rows, { force: true });
      const output = execFileSync(process.execPath, [script, ...(program ? [program] : [])], { env: { ...process.env, ZENDRIK_BENCH_ROWS: rows }, encoding: "utf8" });
      assert.match(output, new RegExp(`^target p50 ratio: 2\\.00 x \\(goal <= 1\\.5 x\\): ${said.replace(/[()]/g, "\\$&")}$`, "m"));
      const [written] = readFileSync(rows, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      assert.deepEqual(
        { bench: written.bench, met: written.met, build: written.build, optimised: written.optimised, ours: written.ours },
        { bench: "probe", met: false, build, optimised, ours: { p50: 2, p99: 3 } },
      );
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
