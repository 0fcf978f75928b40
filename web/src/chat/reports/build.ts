// The run error report: its subject and body, built from the run, the app
// and the run's log lines, or the report the computer already keeps for the
// run. The whole text (subject, blank line, body) fits 64 KiB: the relay
// lines, then the model-step lines, are dropped oldest first until it does.
import { cutLine, reportValue, utf8Bytes } from "./text-rules";

export const REPORT_BYTES = 65536;
export const SUBJECT_LIMIT = 200;
export const STEP_LINES = 30;
export const RELAY_LINES = 50;
export const NO_TRACE = "(none)";
export const RELAY_NOT_INCLUDED = "(not included: transport/request IDs and timestamps do not prove this run)";
export const STEPS_SECTION = `agent-model-steps.log (last ${STEP_LINES}, this run)`;
export const RELAY_SECTION = `relay-proxy.log (verified run only, last ${RELAY_LINES})`;

// The record fields a step line keeps, and the fields of a relay line.
const STEP_FIELDS = [
  "version", "runId", "turnIndex", "phase", "format", "modelId", "promptTokens", "startedAt", "durationMs",
  "channels", "finishReason", "status", "errorCode", "providerError", "advertisedTools",
] as const;
const RELAY_FIELDS = [
  "version", "event", "runId", "run_id", "attempt_id", "transport_id", "header_request_id", "provider_request_id", "bytes",
  "duration_ms", "ended", "finish_reason", "first_byte_ms", "method", "model", "path", "saw_done", "sse_events", "status",
  "stream", "time_ms", "usage_requested", "usage_seen",
] as const;

const IDENTIFIER = /^[a-z][a-z0-9_]*$/;
const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i;

export interface ReportRun {
  runId: string;
  appVersion: string;
  os: string;
  provider: string;
  model: string;
  accessMode: string;
  errorCode: string | null;
  errorMessage: string;
}

// What `diagnostics_report_logs` answers.
export interface ReportLogs {
  steps: string;
  relay: string;
  relayCorrelation?: string;
  storedReport: { text: string } | null;
}

export interface Report {
  subject: string;
  body: string;
}

export const reportCode = (code: string | null) => (code && IDENTIFIER.test(code) ? code : "run_failed");

const cutTo = (text: string, limit: number) => (text.length <= limit ? text : Array.from(text).slice(0, limit).join(""));

export function reportSubject(run: Pick<ReportRun, "appVersion" | "errorCode" | "provider" | "model">): string {
  const subject = `[Zendrik ${run.appVersion}] ${reportCode(run.errorCode)} — ${run.provider} ${run.model}`;
  return cutTo(reportValue(subject).trim(), SUBJECT_LIMIT);
}

// A model-step line as the log writes it (compact JSON in its fixed key
// order, printable ASCII only) loses the two fields the report leaves out
// by a cut of its text; any other line is parsed and rebuilt.
const STEP_LINE = /^\{"version":\d+,"runId":"[^"]*","turnIndex":/;
const STEP_EXTRAS = /,"dialect":\[[^\]]*\]|,"attemptId":"[^"]*"/g;

// One log line reduced to its fields (a line that is no JSON object stays
// as it is), then made safe for the report.
function reduced(line: string, fields: readonly string[]): string {
  if (fields === STEP_FIELDS && STEP_LINE.test(line)) return reportValue(line.replace(STEP_EXTRAS, ""));
  let kept = line;
  try {
    const value: unknown = JSON.parse(line);
    if (value && typeof value === "object" && !Array.isArray(value)) {
      const out: Record<string, unknown> = {};
      for (const field of fields) if ((value as Record<string, unknown>)[field] !== undefined) out[field] = (value as Record<string, unknown>)[field];
      kept = JSON.stringify(out);
    }
  } catch {
    // Not JSON: the line as written.
  }
  return reportValue(kept);
}

// The provider's trace id: a UUID in the error text, else the newest one a
// step's provider error names among the report's step lines.
function traceId(message: string, steps: readonly string[]): string {
  const inText = UUID.exec(message);
  if (inText) return inText[0];
  for (let i = steps.length - 1; i >= 0; i -= 1) {
    const match = steps[i].includes('"traceId"') ? /"traceId"\s*:\s*"([^"]*)"/.exec(steps[i]) : null;
    const uuid = match ? UUID.exec(match[1]) : null;
    if (uuid) return uuid[0];
  }
  return NO_TRACE;
}

const heading = (name: string) => `--- ${name} ---`;

// The newest lines of a log (reduced on the way; blank lines left out)
// whose bytes, one line feed each, fit `budget`, oldest first; walked from
// the end, so a long log costs only the lines taken. `whole` tells whether
// every line fit.
function newest(log: string, fields: readonly string[], budget: number): { kept: string[]; bytes: number; whole: boolean } {
  const kept: string[] = [];
  let bytes = 0;
  let end = log.length;
  while (end > 0) {
    const start = log.lastIndexOf("\n", end - 1) + 1;
    const raw = log.slice(start, end);
    end = start - 1;
    if (raw.trim() === "") continue;
    const line = reduced(raw, fields);
    const size = utf8Bytes(line) + 1;
    if (bytes + size > budget) return { kept: kept.reverse(), bytes, whole: false };
    kept.push(line);
    bytes += size;
  }
  return { kept: kept.reverse(), bytes, whole: true };
}

export function buildReport(run: ReportRun, logs: Pick<ReportLogs, "steps" | "relay" | "relayCorrelation">): Report {
  const subject = reportSubject(run);
  const steps = logs.steps;
  const relay = logs.relay;
  const relayShown = relay.trim() !== "" && logs.relayCorrelation !== "unavailable";
  const label = (name: string, value: string) => cutLine(`${name}: ${reportValue(value)}`);
  const before = [
    label("App version", run.appVersion),
    label("OS", run.os),
    label("Provider", run.provider),
    label("Model", run.model),
    label("Access mode", run.accessMode),
    label("Error code", reportCode(run.errorCode)),
    label("Error", run.errorMessage),
  ];
  const after = ["", heading(STEPS_SECTION)];
  const runLine = label("Run ID", run.runId);
  const middle = ["", heading(RELAY_SECTION)].join("\n");
  // The fixed part: subject, blank line, the labelled lines (the trace id
  // counted at its longest), both headings (and the note when the relay is
  // left out), each line ended.
  const lines = (list: readonly string[]) => list.reduce((sum, line) => sum + utf8Bytes(line) + 1, 0);
  let fixed = utf8Bytes(subject) + 2 + lines(before) + lines([`Trace ID: ${"0".repeat(36)}`, runLine]) + lines(after) + utf8Bytes(middle) + 1;
  if (!relayShown) fixed += utf8Bytes(RELAY_NOT_INCLUDED) + 1;
  // The model-step lines come before the relay lines: the relay gives way first.
  const stepPart = newest(steps, STEP_FIELDS, Math.max(0, REPORT_BYTES - fixed));
  const head = [...before, label("Trace ID", traceId(run.errorMessage, stepPart.kept)), runLine, ...after].join("\n");
  // Relay lines only when every step line is in (they were dropped first).
  const room = stepPart.whole ? REPORT_BYTES - fixed - stepPart.bytes : 0;
  const relayPart = relayShown ? newest(relay, RELAY_FIELDS, Math.max(0, room)) : { kept: [], bytes: 0 };
  const body = [head, ...stepPart.kept, middle, ...(relayShown ? relayPart.kept : [RELAY_NOT_INCLUDED])].join("\n") + "\n";
  return { subject, body };
}

// A stored report: the subject before its first blank line, the body after.
export function storedReport(text: string): Report | null {
  const at = text.indexOf("\n\n");
  if (at <= 0) return null;
  return { subject: text.slice(0, at), body: text.slice(at + 2) };
}

export const reportText = (report: Report) => `${report.subject}\n\n${report.body}`;
