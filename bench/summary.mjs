// The one table of every judged row of a scripts/bench run: each row's
// p50 and p99 beside its reference's, its figure (the median over the
// runs, with their spread), its goal and its verdict over the runs.
//
//   node bench/summary.mjs [build/bench/rows.jsonl]   (the table again)
//
// A row of an unoptimised build gets no verdict; a row met in some runs
// and missed in others "straddles" its goal and counts apart.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.ceil(sorted.length / 2) - 1] : null;
};
// The number a figure's text leads with ("1.32 x", "+0.41 ms", "0.47").
const numberOf = (text) => {
  const match = /[-+]?\d+(\.\d+)?(e[-+]?\d+)?/i.exec(text);
  return match ? Number(match[0]) : null;
};
const medianOf = (rows, side, key) => {
  const values = rows.map((r) => r[side]?.[key]).filter((v) => typeof v === "number");
  return values.length ? median(values) : null;
};

// Groups the rows of every run by benchmark and row, in the order they
// were first seen, and judges each group.
export function judge(rows) {
  const groups = new Map();
  for (const row of rows) {
    const key = `${row.bench}\u0000${row.row}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(row);
  }
  return [...groups.values()].map((runs) => {
    const first = runs[0];
    const numbers = runs.map((r) => numberOf(r.value)).filter((n) => n !== null);
    const met = runs.filter((r) => r.met).length;
    const unoptimised = runs.find((r) => !r.optimised);
    let verdict;
    if (first.goal === null) verdict = "no goal";
    else if (unoptimised) verdict = `no verdict (${unoptimised.build} build)`;
    else if (met === runs.length) verdict = "met";
    else if (met === 0) verdict = "MISSED";
    else verdict = `straddles (${met} of ${runs.length} met)`;
    return {
      bench: first.bench,
      kind: first.kind,
      row: first.row,
      unit: first.unit,
      runs: runs.length,
      p50: medianOf(runs, "ours", "p50"),
      p99: medianOf(runs, "ours", "p99"),
      reference_p50: medianOf(runs, "reference", "p50"),
      reference_p99: medianOf(runs, "reference", "p99"),
      figure: runs.length === 1 ? first.value : numbers.length ? String(median(numbers)) : first.value,
      spread: numbers.length > 1 ? { min: Math.min(...numbers), max: Math.max(...numbers) } : null,
      values: runs.map((r) => r.value),
      goal: first.goal,
      verdict,
    };
  });
}

const number = (v) => (v === null ? "" : Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 10 ? v.toFixed(1) : v.toFixed(v === 0 ? 0 : 2));

function table(judged) {
  const head = ["bench", "row", "p50", "p99", "ref p50", "ref p99", "figure", "goal", "verdict"];
  const lines = judged.map((j) => [
    j.bench,
    j.row,
    j.p50 === null ? "" : `${number(j.p50)} ${j.unit}`,
    j.p99 === null ? "" : `${number(j.p99)} ${j.unit}`,
    j.reference_p50 === null ? "" : `${number(j.reference_p50)} ${j.unit}`,
    j.reference_p99 === null ? "" : `${number(j.reference_p99)} ${j.unit}`,
    j.spread && j.spread.min !== j.spread.max ? `${j.figure} (${j.spread.min}–${j.spread.max})` : j.figure,
    j.goal ?? "",
    j.verdict,
  ]);
  const widths = head.map((h, i) => Math.min(60, Math.max(h.length, ...lines.map((l) => l[i].length))));
  const format = (cells) => cells.map((c, i) => (i === cells.length - 1 ? c : c.padEnd(widths[i]))).join("  ");
  return [format(head), format(widths.map((w) => "-".repeat(w))), ...lines.map(format)].join("\n");
}

// Prints the table and the counts, and answers what summary.json holds.
// `runs` says how each benchmark's runs ended; one that failed to start,
// was not built, was ended by a signal or judged nothing is a failure.
export function summarise({ rows, runs = [], repeat = 1, machine = {} }) {
  const judged = judge(rows);
  const count = (test) => judged.filter((j) => test(j.verdict)).length;
  const missed = count((v) => v === "MISSED");
  const straddling = count((v) => v.startsWith("straddles"));
  const unjudged = count((v) => v.startsWith("no verdict"));
  const figures = count((v) => v === "no goal");
  const failed = runs.filter((r) => typeof r.status !== "number" || !r.rows).map((r) => `${r.bench} (run ${r.round})`);
  console.log(`\n== every row (${repeat} run${repeat === 1 ? "" : "s"} of each benchmark)`);
  console.log(table(judged));
  console.log(
    `\n${judged.length} rows: ${judged.length - missed - straddling - unjudged - figures} met, ${missed} MISSED, ` +
      `${straddling} straddling their goal, ${unjudged} without a verdict, ${figures} figures without a goal`,
  );
  // A benchmark exits non-zero when a goal was missed; one that judged
  // nothing, or did not end by itself, failed.
  for (const r of runs.filter((r) => r.status !== 0 || !r.rows)) {
    const how = typeof r.status === "number" ? (r.status === 0 ? "" : `exit status ${r.status}`) : r.status;
    console.log(`run ${r.round} of ${r.bench}: ${[how, r.rows ? "" : "no row judged"].filter(Boolean).join(", ")}`);
  }
  if (failed.length) console.log(`FAILED: ${failed.join(", ")}`);
  return { when: new Date().toISOString(), machine, repeat, rows: judged, missed, straddling, unjudged, without_goal: figures, runs, failed };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const file = process.argv[2] ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../build/bench/rows.jsonl");
  const rows = readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  summarise({ rows, repeat: Math.max(1, ...rows.map((r) => r.round ?? 1)) });
}
