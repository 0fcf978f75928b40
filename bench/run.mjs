// Runs every benchmark in bench/ (scripts/bench builds what they measure
// first) and ends with one table of every judged row (bench/summary.mjs).
//
//   node bench/run.mjs [--repeat N] [PATTERN]
//
// PATTERN (a regular expression) picks the benchmarks whose name matches,
// or whose rows match: then only those rows are shown. --repeat runs each
// benchmark N times, one after another, so the table shows each row's
// spread over the runs. Each run's output goes to the terminal and to
// build/bench/logs/<name>.<run>.log; its rows to build/bench/rows.jsonl.
import { spawn } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { summarise } from "./summary.mjs";
import { benchmarks } from "./support/catalogue.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const out = path.join(root, "build/bench");

function parseArguments(argv) {
  let repeat = 1;
  let pattern = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--repeat") {
      repeat = Number(argv[++i]);
      if (!Number.isInteger(repeat) || repeat < 1) throw new Error(`--repeat wants a whole number of runs, not "${argv[i]}"`);
    } else if (!pattern) {
      pattern = new RegExp(argv[i]);
    } else {
      throw new Error(`one pattern only; "${argv[i]}" is a second`);
    }
  }
  return { repeat, pattern };
}

// Runs one command with its output to the terminal and to `log`; answers
// its exit status (or the signal that ended it).
function run(command, env, log) {
  return new Promise((resolve) => {
    const file = createWriteStream(log);
    const child = spawn(command[0], command.slice(1), { cwd: root, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    for (const stream of [child.stdout, child.stderr]) {
      stream.on("data", (chunk) => {
        process.stdout.write(chunk);
        file.write(chunk);
      });
    }
    child.on("error", (e) => {
      file.end(`${e.message}\n`);
      resolve(`could not start: ${e.message}`);
    });
    child.on("close", (code, signal) => file.end(() => resolve(signal ? `ended by ${signal}` : code)));
  });
}

const { repeat, pattern } = parseArguments(process.argv.slice(2));
const all = benchmarks(root, out);
const chosen = pattern ? all.filter((b) => pattern.test(b.name)) : all;
// A pattern that names no benchmark picks rows: every benchmark runs and
// the table keeps the rows it matches.
const rowPattern = pattern && chosen.length === 0 ? pattern : null;
const toRun = chosen.length ? chosen : all;

mkdirSync(path.join(out, "logs"), { recursive: true });
const runs = [];
const measured = [];
for (let round = 1; round <= repeat; round++) {
  for (const bench of toRun) {
    const missing = bench.command.find((part) => part.startsWith(out) && !existsSync(part));
    const log = path.join(out, "logs", `${bench.name}.${round}.log`);
    console.log(`\n== ${bench.name} (${bench.kind}${repeat > 1 ? `, run ${round} of ${repeat}` : ""})`);
    if (missing) {
      console.log(`not built: ${missing}`);
      runs.push({ bench: bench.name, kind: bench.kind, round, status: `not built: ${path.relative(root, missing)}` });
      continue;
    }
    const rowsOfRun = path.join(out, "logs", `${bench.name}.${round}.rows.jsonl`);
    rmSync(rowsOfRun, { force: true });
    const started = Date.now();
    const status = await run(bench.command, { ZENDRIK_BENCH_ROWS: rowsOfRun }, log);
    const rows = existsSync(rowsOfRun)
      ? readFileSync(rowsOfRun, "utf8").split("\n").filter(Boolean).map((line) => ({ ...JSON.parse(line), bench: bench.name, kind: bench.kind, round }))
      : [];
    measured.push(...rows);
    runs.push({ bench: bench.name, kind: bench.kind, round, status, seconds: (Date.now() - started) / 1000, rows: rows.length });
  }
}

// Every run's rows, for `node bench/summary.mjs` to show the table again.
writeFileSync(path.join(out, "rows.jsonl"), measured.map((r) => `${JSON.stringify(r)}\n`).join(""));
const rows = measured.filter((r) => !rowPattern || rowPattern.test(r.row));
const summary = summarise({ rows, runs, repeat, machine: { cores: os.cpus().length, model: os.cpus()[0]?.model ?? "unknown", load: os.loadavg() } });
writeFileSync(path.join(out, "summary.json"), `${JSON.stringify(summary, null, 2)}\n`);
console.log(`\nwritten: ${path.relative(root, path.join(out, "summary.json"))}`);
process.exitCode = summary.failed.length ? 1 : 0;
