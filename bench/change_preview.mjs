// The change preview of a write or edit in Node, against `diff -u` on the
// same two texts (files written once before timing; the reference's time
// is one run of the program, its start included). Two changes: (a) a
// 10,000-line file with every tenth line changed, (b) the line diff's
// worst case, 2,000 against 2,000 changed lines (the largest middle still
// aligned, 4,000,000 pairs). Target: p50 ≤ 5 × the reference and
// ≤ 200 ms for each. Measured in this run, in alternating blocks of ten.
//
//   node bench/change_preview.mjs [--rounds N]
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { bundleForNode } from "./support/bundle.mjs";
import { target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 50;

// The product's module, bundled as the interface's build would.
const bundle = await bundleForNode("zendrik-preview-", { preview: "src/chat/tools/project/preview.ts" });
const work = bundle.dir;
const { changePreview, previewText } = await bundle.load("preview");

const long = (k, tag) => `    const value${k} = compute(${tag}, "${"x".repeat(k % 40)}");`;
const short = (k, tag) => `v${k}=${tag}(${k % 97})`;
function texts(count, changed, line) {
  const before = [];
  const after = [];
  for (let k = 0; k < count; k += 1) {
    before.push(line(k, "old"));
    after.push(changed(k) ? line(k, "new") : line(k, "old"));
  }
  return [before.join("\n") + "\n", after.join("\n") + "\n"];
}
// (b) keeps its two middles within 128 KiB so that they are aligned.
const cases = [
  ["10,000 lines, every tenth changed (sampled)", texts(10_000, (k) => k % 10 === 5, long), false, "(a) 10,000 lines, every tenth changed"],
  ["2,000 x 2,000 lines, every other changed (LCS)", texts(2_000, (k) => k % 2 === 0, short), true, "(b) 2,000 x 2,000 lines, every other changed"],
];

// Not nearest rank: the sample at floor(p% of the count), so that the
// figures stay comparable with earlier runs.
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

let allMet = true;
for (const [name, [before, after], aligned, row] of cases) {
  const oldFile = path.join(work, "old.txt");
  const newFile = path.join(work, "new.txt");
  writeFileSync(oldFile, before);
  writeFileSync(newFile, after);
  const ours = [];
  const reference = [];
  // Blocks of ten alternate: a child process started between two previews
  // slows the next preview several times over (the engine's optimised code
  // and heap are disturbed), which one run of diff per preview would
  // charge to the preview.
  const block = 10;
  for (let done = -block; done < rounds; done += block) {
    const oursBlock = [];
    const referenceBlock = [];
    for (let i = 0; i < block; i += 1) {
      const t = performance.now();
      const preview = changePreview("src/module.ts", before, after, false);
      previewText(preview);
      oursBlock.push(performance.now() - t);
      if (!preview || aligned !== preview.lines.some((l) => l.type === "same" || l.type === "gap")) throw new Error(`${name}: not the intended path`);
    }
    for (let i = 0; i < block; i += 1) {
      const t = performance.now();
      const diff = spawnSync("diff", ["-u", oldFile, newFile], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
      referenceBlock.push(performance.now() - t);
      if (diff.status !== 1) throw new Error("the fixture did not differ");
    }
    if (done < 0) continue; // warm-up block
    ours.push(...oursBlock);
    reference.push(...referenceBlock);
  }
  const mine = { p50: percentile(ours, 50), p99: percentile(ours, 99) };
  const theirs = { p50: percentile(reference, 50), p99: percentile(reference, 99) };
  const ratio = mine.p50 / theirs.p50;
  console.log(`${name}`);
  console.log(`  preview   p50 ${mine.p50.toFixed(3)} ms, p99 ${mine.p99.toFixed(3)} ms`);
  console.log(`  diff -u   p50 ${theirs.p50.toFixed(3)} ms, p99 ${theirs.p99.toFixed(3)} ms`);
  const ratioMet = target(`${row}, p50 ratio to diff -u`, `${ratio.toFixed(2)} x`, "<= 5 x", ratio <= 5, { ours: mine, reference: theirs });
  const timeMet = target(`${row}, preview p50`, `${mine.p50.toFixed(3)} ms`, "<= 200 ms", mine.p50 <= 200, { ours: mine });
  allMet &&= ratioMet && timeMet;
}
bundle.remove();
console.log(allMet ? "all targets met" : "a target was missed");
