// The text rules of a run, in Node, as a table of cases; each case times the
// product's code against its reference doing the same work on the same
// input, alternated in this run, and prints p50/p99 of both and the ratio.
//   report  the run error report (redaction, control characters, the
//           1,200-character lines and the 64 KiB cut) over 4 MiB of
//           model-step and relay log lines with secrets in them, against
//           one regular-expression replace pass over the same 4 MiB;
//           target ≤ 3 ×.
//
//   node bench/run_text_rules.mjs [--rounds N] [--case NAME]
import { bundleForNode } from "./support/bundle.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 50;
const only = option("--case");

// The product's modules, bundled as the interface's build would.
const bundle = await bundleForNode("zendrik-run-text-", { report: "src/chat/reports/build.ts" }, { splitting: true });
const { buildReport, reportText } = await bundle.load("report");
bundle.remove();

// ---- inputs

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
    name: "report",
    title: "redaction and the 64 KiB cut over 4 MiB of log lines",
    ours: ["report", () => reportText(buildReport(run, { steps, relay, relayCorrelation: "run_id" })).length],
    reference: ["one regex replace", () => log.replace(bearer, "[redacted]").length],
    goal: 3,
  },
];

// ---- timing

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const figures = (name, values) => `${name} p50 ${percentile(values, 50).toFixed(3)} ms, p99 ${percentile(values, 99).toFixed(3)} ms`;
function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

let met = true;
for (const c of CASES) {
  if (only && c.name !== only) continue;
  const [oursName, ours] = c.ours;
  const [theirsName, theirs] = c.reference;
  for (let i = 0; i < 5; i += 1) {
    ours();
    theirs();
  }
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; i += 1) {
    // Alternated, each side first in turn.
    if (i % 2 === 0) {
      a.push(time(ours));
      b.push(time(theirs));
    } else {
      b.push(time(theirs));
      a.push(time(ours));
    }
  }
  const ratio = percentile(a, 50) / Math.max(percentile(b, 50), 0.001);
  const ok = c.goal === undefined || ratio <= c.goal;
  met &&= ok;
  console.log(`${c.name}: ${c.title}`);
  console.log(`  ${figures(oursName, a)}; ${figures(theirsName, b)}`);
  console.log(`  ratio p50 ${ratio.toFixed(2)} ×${c.goal === undefined ? "" : ok ? ` — met (≤ ${c.goal} ×)` : ` — MISSED (goal ≤ ${c.goal} ×)`}`);
}
process.exitCode = met ? 0 : 1;
