// The text rules a run applies to long texts, in Node, each against a plain
// pass over the same text measured in the same run, rounds alternated:
//   sources  `extractSources` over a 512 Ki-character message (Russian and
//            English prose, fenced code, quoted lines, URLs and 400 path
//            mentions, of which fewer than 16 differ, so the whole text is
//            read) against one `split(/\s+/)` of the same text;
//            targets p50 ≤ 5 × and p50 ≤ 50 ms;
//   report   the run error report (redaction, control characters, the
//            1,200-character lines and the 64 KiB cut) over 4 MiB of
//            model-step and relay log lines with secrets in them, against
//            one regular-expression replace pass over the same 4 MiB;
//            target p50 ≤ 3 ×.
// Each case is one row of CASES: its input, our function, the reference
// and its goals; a missed goal is reported as MISSED and sets the exit
// status.
//
//   node bench/run_text_rules.mjs [--rounds N] [--case NAME]
import os from "node:os";

import { bundleForNode } from "./support/bundle.mjs";
import { target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const roundsOption = Number(option("--rounds"));
const only = option("--case");
const WARM_UP = 20;

// The product's modules, bundled as the interface's build would.
const bundle = await bundleForNode("zendrik-text-rules-", { sources: "src/chat/sources/extract.ts", report: "src/chat/reports/build.ts" }, { splitting: true });
const { extractSources } = await bundle.load("sources");
const { buildReport, reportText } = await bundle.load("report");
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

// The run error report's input: model-step and relay log lines of one run.
const MiB = 1024 * 1024;
const RUN_ID = "run-0b0e5c1e";
function stepLine(i) {
  return JSON.stringify({
    version: 1,
    runId: RUN_ID,
    turnIndex: i,
    phase: "work",
    format: "compatible",
    modelId: "qwen2.5-coder:32b",
    promptTokens: 12_000 + i,
    advertisedTools: ["project_read_file", "project_write_file", "project_search"],
    startedAt: 1_765_000_000_000 + i * 1_000,
    durationMs: 800 + (i % 300),
    channels: { text: { packets: 40, characters: 900, firstMs: 120, lastMs: 700 }, reasoning: { packets: 0, characters: 0, firstMs: null, lastMs: null }, tools: { packets: 3, characters: 80, firstMs: 710, lastMs: 790 } },
    finishReason: i % 7 === 0 ? "tool_calls" : "stop",
    status: i % 11 === 0 ? "failed" : "answer",
    errorCode: i % 11 === 0 ? "model_error" : null,
    ...(i % 13 === 0 ? { providerError: { source: "http", messageHint: "other", status: 502, traceId: "3fa85f64-5717-4562-b3fc-2c963f66afa6" } } : {}),
  });
}
function relayLine(i) {
  const secret = i % 5 === 0 ? ` authorization=Bearer sk-proj-${"A1b2C3d4".repeat(4)}` : "";
  return JSON.stringify({
    version: 1,
    event: "end",
    runId: RUN_ID,
    attempt_id: `attempt-${i}`,
    header_request_id: `req_${i}`,
    bytes: 40_000 + i,
    duration_ms: 900,
    method: "POST",
    model: "qwen2.5-coder:32b",
    path: `/v1/chat/completions?api_key=k${i}${secret}`,
    status: 200,
    stream: true,
    time_ms: 1_765_000_000_000 + i,
    note: i % 3 === 0 ? `payload ${"QUJDRGVmZ2gxMjM0NTY3OA".repeat(3)}\u0007` : "ok",
  });
}
function lines(make, bytes) {
  const out = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const line = make(i);
    out.push(line);
    size += line.length + 1;
  }
  return out.join("\n");
}
const steps = lines(stepLine, 2 * MiB);
const relay = lines(relayLine, 2 * MiB);
const log = `${steps}\n${relay}`;
const run = {
  runId: RUN_ID,
  appVersion: "0.0.16",
  os: "Linux x86_64",
  provider: "openai",
  model: "gpt-4o",
  accessMode: "ask",
  errorCode: "inference_timeout",
  errorMessage: "Модель перестала передавать данные. token=abc",
};

// ---- the cases

const bearer = /\b(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]{6,}/gi;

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
    rounds: 200,
  },
  {
    name: "report",
    input: () => ({ value: run, about: "redaction and the 64 KiB cut over 4 MiB of log lines" }),
    ours: { name: "report", run: (r) => reportText(buildReport(r, { steps, relay, relayCorrelation: "run_id" })).length },
    reference: { name: "one regex replace", run: () => log.replace(bearer, "[redacted]").length },
    goals: { ratio: 3 },
    rounds: 50,
  },
];

// ---- measuring

// Not nearest rank: the sample at floor(p% of the count), so that the
// figures stay comparable with earlier runs.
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
  const rounds = roundsOption || row.rounds;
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
  const mine = { p50: percentile(ours, 50), p99: percentile(ours, 99) };
  const reference = { p50: percentile(theirs, 50), p99: percentile(theirs, 99) };
  const ratio = mine.p50 / Math.max(reference.p50, 0.001);
  console.log(`${row.name}: ${about}`);
  console.log(`  ${row.ours.name} ${figures(ours)}; ${row.reference.name} ${figures(theirs)}`);
  let met = true;
  if (row.goals.ratio !== undefined)
    met = target(`${row.name}, p50 ratio to ${row.reference.name}`, `${ratio.toFixed(2)} x`, `<= ${row.goals.ratio} x`, ratio <= row.goals.ratio, { ours: mine, reference }) && met;
  if (row.goals.ms !== undefined)
    met = target(`${row.name}, ${row.ours.name} p50`, `${mine.p50.toFixed(3)} ms`, `<= ${row.goals.ms} ms`, mine.p50 <= row.goals.ms, { ours: mine }) && met;
  return met;
}

console.log(`load ${os.loadavg()[0].toFixed(2)}, ${os.cpus().length} cores`);
let allMet = true;
for (const row of CASES) if (!only || row.name === only) allMet = measure(row) && allMet;
process.exitCode = allMet ? 0 : 1;
