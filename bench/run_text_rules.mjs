// The text rules a run applies to long texts, in Node, each against a plain
// pass over the same text measured in the same run, rounds alternated:
//   sources  `extractSources` over a 512 Ki-character message (Russian and
//            English prose, fenced code, quoted lines, URLs and 400 path
//            mentions, of which fewer than 16 differ, so the whole text is
//            read) against one `split(/\s+/)` of the same text;
//            targets p50 ≤ 5 × and p50 ≤ 50 ms.
// Each case is one row of CASES: its input, our function, the reference
// and its goals; a missed goal is reported as MISSED and sets the exit
// status.
//
//   node bench/run_text_rules.mjs [--rounds N]
import os from "node:os";

import { bundleForNode } from "./support/bundle.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 200;
const WARM_UP = 20;

// The product's modules, bundled as the interface's build would.
const bundle = await bundleForNode("zendrik-text-rules-", { sources: "src/chat/sources/extract.ts" });
const { extractSources } = await bundle.load("sources");
bundle.remove();

// ---- the inputs

const MESSAGE_CHARACTERS = 512 * 1024;
const PATH_MENTIONS = 400;
const DISTINCT = ["/home/ada/notes", "./docs/spec.md", "../shared/data", "/srv/reports/2026", "./src/app.ts", "/etc/hosts", "../design/«old»", "/var/log/app.log", "./a b/c", "/opt/tools"];

// One paragraph of each kind: how many path mentions it carries and its
// text around the path.
const PARAGRAPHS = [
  [1, (path) => `Сравни ${path} с тем, что лежит в проекте, и перечисли расхождения. `],
  [1, (path) => `Please read \`${path}\` and keep its structure; the summary goes to the report.\n`],
  [2, (path) => `Не смотри ${path}: там черновики. Don't open ${path} either.\n`],
  [1, (path) => "```sh\ncat " + path + " | grep -v '^#' > /tmp/out.txt\nls -la ./build\n```\n"],
  [1, (path) => `> Пользователь писал: посмотри ${path} и ./old/notes.\n`],
  [2, (path) => `Документация: https://example.com/docs${path}; see also (${path}).\n`],
];
const PROSE = [
  "Обычный текст без путей: нужно поправить разбор конфигурации и проверить тесты. ",
  "Plain English prose about the change, the tests that must still pass and the behaviour to keep.\n",
];

// The path paragraphs in turn, each followed by prose lines, so the 400
// mentions spread over the whole message.
function message() {
  const paragraphs = Math.ceil(PATH_MENTIONS / (PARAGRAPHS.reduce((sum, [count]) => sum + count, 0) / PARAGRAPHS.length));
  const proseLines = Math.ceil(MESSAGE_CHARACTERS / paragraphs / 100);
  let text = "";
  let mentions = 0;
  for (let i = 0; text.length < MESSAGE_CHARACTERS; i += 1) {
    const [count, paragraph] = PARAGRAPHS[i % PARAGRAPHS.length];
    if (mentions + count <= PATH_MENTIONS) {
      text += paragraph(DISTINCT[mentions % DISTINCT.length]);
      mentions += count;
    }
    for (let line = 0; line < proseLines; line += 1) text += PROSE[line % PROSE.length];
  }
  text = text.slice(0, MESSAGE_CHARACTERS);
  // The mentions the cut message still holds.
  return { text, mentions: DISTINCT.reduce((sum, path) => sum + text.split(path).length - 1, 0) };
}

// ---- the cases

const CASES = [
  {
    name: "source extraction",
    input() {
      const { text, mentions } = message();
      const found = extractSources(text, "/home/ada/project", []).length;
      return { value: text, about: `${text.length} characters, ${mentions} path mentions, ${found} sources found` };
    },
    ours: { name: "extractSources", run: (text) => extractSources(text, "/home/ada/project", []) },
    reference: { name: "one split(/\\s+/)", run: (text) => text.split(/\s+/) },
    goals: { ratio: 5, ms: 50 },
  },
];

// ---- measuring

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const figures = (values) => `p50 ${percentile(values, 50).toFixed(3)} ms, p99 ${percentile(values, 99).toFixed(3)} ms`;
function time(fn, value) {
  const start = performance.now();
  fn(value);
  return performance.now() - start;
}

function measure(row) {
  const { value, about } = row.input();
  for (let i = 0; i < WARM_UP; i += 1) {
    row.ours.run(value);
    row.reference.run(value);
  }
  const ours = [];
  const theirs = [];
  for (let i = 0; i < rounds; i += 1) {
    // Alternated, and the order flips each round.
    if (i % 2 === 0) {
      ours.push(time(row.ours.run, value));
      theirs.push(time(row.reference.run, value));
    } else {
      theirs.push(time(row.reference.run, value));
      ours.push(time(row.ours.run, value));
    }
  }
  const p50 = percentile(ours, 50);
  const ratio = p50 / Math.max(percentile(theirs, 50), 0.001);
  const verdicts = [];
  if (row.goals.ratio !== undefined) verdicts.push([ratio <= row.goals.ratio, `ratio p50 ${ratio.toFixed(2)} × (goal ≤ ${row.goals.ratio} ×)`]);
  if (row.goals.ms !== undefined) verdicts.push([p50 <= row.goals.ms, `p50 ${p50.toFixed(3)} ms (goal ≤ ${row.goals.ms} ms)`]);
  console.log(`${row.name}: ${about}`);
  console.log(`  ${row.ours.name} ${figures(ours)}; ${row.reference.name} ${figures(theirs)}`);
  for (const [met, text] of verdicts) console.log(`  ${text} — ${met ? "met" : "MISSED"}`);
  return verdicts.every(([met]) => met);
}

console.log(`${rounds} rounds, load ${os.loadavg()[0].toFixed(2)}, ${os.cpus().length} cores`);
let allMet = true;
for (const row of CASES) allMet = measure(row) && allMet;
process.exitCode = allMet ? 0 : 1;
