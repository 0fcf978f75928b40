// @vitest-environment node
import { describe, expect, test } from "vitest";
import { buildReport, reportSubject, reportText, storedReport, REPORT_BYTES, RELAY_NOT_INCLUDED, type ReportRun } from "./build";
import { blankControls, cutLine, redact, utf8Bytes } from "./text-rules";

const run: ReportRun = {
  runId: "run-7",
  appVersion: "0.0.16",
  os: "Linux x86_64",
  provider: "openai",
  model: "gpt-4o",
  accessMode: "ask",
  errorCode: "inference_timeout",
  errorMessage: "Модель перестала передавать данные.",
};

describe("redaction", () => {
  test.each([
    ["a bearer value", "Authorization: Bearer abc.DEF-123_xyz", "Authorization: [redacted]"],
    ["a bearer value alone", "sent bearer abcdefghij to the proxy", "sent bearer [redacted] to the proxy"],
    ["key=value secrets", "api_key=s3cr3t&token=abc123 password: hunter2", "api_key=[redacted]&token=[redacted] password: [redacted]"],
    ["a JSON secret", '{"access_token":"eyJabc","model":"m"}', '{"access_token":"[redacted]","model":"m"}'],
    ["secrets in longer names", "GITHUB_TOKEN=abc123 DB_PASSWORD=hunter2 my_secret=abc secret_key: hunter2", "GITHUB_TOKEN=[redacted] DB_PASSWORD=[redacted] my_secret=[redacted] secret_key: [redacted]"],
    ["a short key after a key name", "OPENAI_API_KEY=sk-abc", "OPENAI_API_KEY=[redacted]"],
    ["a quoted value with blanks", 'password="my secret phrase" next', 'password="[redacted]" next'],
    ["every pair of a cookie", "Cookie: a=1; sess=SECRET", "Cookie: [redacted]"],
    ["counts named like secrets", "prompt_tokens: 12 max_tokens=100 token_count: 5", "prompt_tokens: 12 max_tokens=100 token_count: 5"],
    ["an API key by its prefix", "key sk-proj-ABCdef0123456789xyz failed", "key [redacted] failed"],
    ["a GitHub token", "ghp_0123456789abcdefABCDEF0123", "[redacted]"],
    ["a JWT", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV", "jwt [redacted]"],
    ["a long base64 run", `data ${"QUJDRGVmZ2gxMjM0NTY3OA".repeat(3)}== end`, "data [redacted] end"],
  ])("%s becomes [redacted]", (_, given, expected) => {
    expect(redact(given)).toBe(expected);
  });

  test.each([
    ["a long path", "/home/user/projects/website/src/components/header/navigation"],
    ["a hexadecimal digest", "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"],
    ["a UUID", "trace 3fa85f64-5717-4562-b3fc-2c963f66afa6"],
    ["token counts", "max_tokens=512 promptTokens: 900"],
  ])("%s is left alone", (_, text) => {
    expect(redact(text)).toBe(text);
  });

  test("control characters become blanks; a line keeps 1,200 characters without splitting a pair", () => {
    expect(blankControls("a\nb\tc\u0007d\u009be")).toBe("a b c d e");
    expect(cutLine("😀".repeat(1300))).toBe("😀".repeat(1200));
    expect(cutLine("x".repeat(1200))).toHaveLength(1200);
  });
});

describe("report subject", () => {
  test.each([
    ["a lower-case identifier code", "inference_timeout", "[Zendrik 0.0.16] inference_timeout — openai gpt-4o"],
    ["a code that is no identifier", "Provider-Error 500", "[Zendrik 0.0.16] run_failed — openai gpt-4o"],
    ["no code", null, "[Zendrik 0.0.16] run_failed — openai gpt-4o"],
  ])("%s", (_, errorCode, subject) => {
    expect(reportSubject({ ...run, errorCode })).toBe(subject);
  });

  test("at most 200 characters, redacted", () => {
    expect(reportSubject({ ...run, model: "m".repeat(300) })).toHaveLength(200);
    expect(reportSubject({ ...run, model: "sk-ant-0123456789abcdefghij" })).toBe("[Zendrik 0.0.16] inference_timeout — openai [redacted]");
  });
});

const step = (i: number, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ version: 1, runId: "run-7", turnIndex: i, phase: "work", status: "failed", errorCode: "model_error", dialect: ["ignored_packet"], ...extra });
const relay = (i: number) => JSON.stringify({ version: 1, event: "end", runId: "run-7", time_ms: i, status: 500, secret_header: "x", path: "/v1/chat" });

describe("report body", () => {
  test("labelled lines, both sections under their headings; lines reduced to their fields and redacted", () => {
    const steps = [step(0, { providerError: { source: "http", messageHint: "other", traceId: "3fa85f64-5717-4562-b3fc-2c963f66afa6" } }), step(1)].join("\n");
    const { subject, body } = buildReport({ ...run, errorMessage: "Ошибка\nпровайдера: token=abc" }, { steps, relay: relay(5), relayCorrelation: "run_id" });
    expect(subject).toBe("[Zendrik 0.0.16] inference_timeout — openai gpt-4o");
    const lines = body.split("\n");
    expect(lines.slice(0, 9)).toEqual([
      "App version: 0.0.16",
      "OS: Linux x86_64",
      "Provider: openai",
      "Model: gpt-4o",
      "Access mode: ask",
      "Error code: inference_timeout",
      "Error: Ошибка провайдера: token=[redacted]",
      "Trace ID: 3fa85f64-5717-4562-b3fc-2c963f66afa6",
      "Run ID: run-7",
    ]);
    expect(lines[10]).toBe("--- agent-model-steps.log (last 30, this run) ---");
    // "dialect" is no field of the report's step lines.
    expect(lines[11]).not.toContain("dialect");
    expect(JSON.parse(lines[12])).toEqual({ version: 1, runId: "run-7", turnIndex: 1, phase: "work", status: "failed", errorCode: "model_error" });
    expect(lines[14]).toBe("--- relay-proxy.log (verified run only, last 50) ---");
    expect(JSON.parse(lines[15])).toEqual({ version: 1, event: "end", runId: "run-7", time_ms: 5, status: 500, path: "/v1/chat" });
  });

  test("without correlated relay lines the relay section says why; the trace id is '(none)' without one", () => {
    const { body } = buildReport(run, { steps: step(0), relay: "", relayCorrelation: "unavailable" });
    expect(body).toContain("Trace ID: (none)\n");
    expect(body.endsWith(`--- relay-proxy.log (verified run only, last 50) ---\n${RELAY_NOT_INCLUDED}\n`)).toBe(true);
  });

  test("past 64 KiB the relay lines go first, then the oldest step lines; the newest are kept", () => {
    const big = (i: number) => step(i, { modelId: `m-${"ж".repeat(500)}` });
    const steps = Array.from({ length: 80 }, (_, i) => big(i)).join("\n");
    const relays = Array.from({ length: 50 }, (_, i) => relay(i)).join("\n");
    const report = buildReport(run, { steps, relay: relays, relayCorrelation: "run_id" });
    const text = reportText(report);
    expect(utf8Bytes(text)).toBeLessThanOrEqual(REPORT_BYTES);
    expect(new TextEncoder().encode(text).length).toBe(utf8Bytes(text));
    const kept = report.body.split("\n").filter((line) => line.startsWith("{")).map((line) => JSON.parse(line) as { turnIndex?: number; time_ms?: number });
    const turns = kept.filter((l) => l.turnIndex !== undefined).map((l) => l.turnIndex);
    // Consecutive newest steps up to the last; no relay line is left.
    expect(turns.at(-1)).toBe(79);
    expect(turns).toEqual(Array.from({ length: turns.length }, (_, i) => 80 - turns.length + i));
    expect(kept.some((l) => l.time_ms !== undefined)).toBe(false);
    // One more step line would not have fit.
    expect(utf8Bytes(text) + utf8Bytes(big(0)) + 1).toBeGreaterThan(REPORT_BYTES);

    // With room for every step, the relay keeps its newest lines.
    const few = buildReport(run, { steps: Array.from({ length: 40 }, (_, i) => big(i)).join("\n"), relay: relays, relayCorrelation: "run_id" });
    const times = few.body.split("\n").filter((l) => l.includes('"event"')).map((l) => (JSON.parse(l) as { time_ms: number }).time_ms);
    expect(times.length).toBeGreaterThan(0);
    expect(times.at(-1)).toBe(49);
    expect(utf8Bytes(reportText(few))).toBeLessThanOrEqual(REPORT_BYTES);
  });

  test("a stored report splits at its first blank line", () => {
    expect(storedReport("S\n\nA\n\nB")).toEqual({ subject: "S", body: "A\n\nB" });
    expect(storedReport("no blank line")).toBeNull();
  });
});
