// @vitest-environment node
import { describe, expect, test } from "vitest";
import { ModelStepRecorder, reportStep, stepRecord, type ModelStepRecord, type StepFigures } from "./step-record";

const attempt = { runId: "run-1", turnIndex: 2, phase: "work" as const, format: "chat", modelId: "qwen", promptTokens: 900, advertisedTools: ["project_read_file"] };

// The model-step log's admission rules for a record (what the host checks
// before it appends a line): a record the builder makes must pass them.
const IDENT = /^[A-Za-z0-9\-./:_]+$/;
function admitted(r: ModelStepRecord): boolean {
  const keys = ["version", "runId", "turnIndex", "phase", "format", "modelId", "promptTokens", "advertisedTools", "startedAt", "durationMs", "channels", "finishReason", "status", "errorCode", "dialect", "providerError", "attemptId"];
  if (!Object.keys(r).every((k) => keys.includes(k))) return false;
  const int = (n: unknown) => Number.isInteger(n) && (n as number) >= 0;
  const channel = (c: ModelStepRecord["channels"]["text"]) =>
    (c.firstMs === null && c.lastMs === null && c.packets === 0 && c.characters === 0) ||
    (c.firstMs !== null && c.lastMs !== null && c.firstMs <= c.lastMs && c.lastMs <= r.durationMs && c.packets >= 1 && c.characters >= 1);
  return (
    r.version === 1 &&
    IDENT.test(r.runId) && r.runId.length <= 128 &&
    IDENT.test(r.modelId) && r.modelId.length <= 128 &&
    int(r.turnIndex) && int(r.promptTokens) && int(r.startedAt) && int(r.durationMs) &&
    ["work", "contract", "review"].includes(r.phase) &&
    ["compatible", "ollama", "responses"].includes(r.format) &&
    ["none", "stop", "length", "tool_calls", "other"].includes(r.finishReason) &&
    ["started", "answer", "actions", "continue", "task_review", "task_contract", "task_source_review", "task_control_invalid", "cancelled", "failed"].includes(r.status) &&
    (r.errorCode === null || (IDENT.test(r.errorCode) && r.errorCode.length <= 64)) &&
    (r.providerError === null || (r.status === "failed" && r.errorCode !== null)) &&
    (r.attemptId === undefined || /^attempt:[0-9a-f-]{36}$/i.test(r.attemptId)) &&
    r.advertisedTools.length <= 128 && r.advertisedTools.every((t) => IDENT.test(t) && t.length <= 64) &&
    channel(r.channels.text) && channel(r.channels.reasoning) && channel(r.channels.tools)
  );
}

describe("model step record", () => {
  test("an attempt is recorded at its start and at its end with the figures of each channel", () => {
    let clock = Date.parse("2026-01-01T10:00:00Z");
    const recorder = new ModelStepRecorder(attempt, () => clock);
    const first = recorder.started();
    expect(first).toMatchObject({ version: 1, runId: "run-1", turnIndex: 2, phase: "work", format: "compatible", status: "started", finishReason: "none", durationMs: 0 });
    expect(first.startedAt).toBe(Date.parse("2026-01-01T10:00:00Z"));
    clock += 120;
    recorder.packet("reasoning", 10);
    clock += 30;
    recorder.packet("text", 5);
    clock += 50;
    recorder.packet("text", 7);
    clock += 100;
    const last = recorder.finished({ status: "completed", finishReason: "stop" });
    expect(last.channels).toEqual({
      text: { packets: 2, characters: 12, firstMs: 150, lastMs: 200 },
      reasoning: { packets: 1, characters: 10, firstMs: 120, lastMs: 120 },
      tools: { packets: 0, characters: 0, firstMs: null, lastMs: null },
    });
    expect(last).toMatchObject({ status: "answer", finishReason: "stop", durationMs: 300, promptTokens: 900, advertisedTools: ["project_read_file"] });
    // The start record is a snapshot: later packets do not change it.
    expect(first.channels.text.packets).toBe(0);
    clock += 1_000;
    expect(recorder.finished({ status: "failed", errorCode: "model_error" })).toEqual(last);
    expect([first, last].every(admitted)).toBe(true);
  });

  test("a failed attempt carries its codes, and a refused report is swallowed", async () => {
    const recorder = new ModelStepRecorder({ ...attempt, promptTokens: undefined }, () => 0);
    const providerError = { source: "http", messageHint: "other", status: 502, traceId: "not-a-uuid" };
    const record = recorder.finished({ status: "failed", errorCode: "inference_timeout", providerError });
    expect(record).toMatchObject({ status: "failed", errorCode: "inference_timeout", providerError: { source: "http", messageHint: "other", status: 502 }, promptTokens: 0 });
    expect(record.providerError).not.toHaveProperty("traceId");
    const sent: unknown[] = [];
    await reportStep(async (r) => void sent.push(r), record);
    await expect(reportStep(() => Promise.reject(new Error("no log folder")), record)).resolves.toBeUndefined();
    expect(sent).toEqual([record]);
  });

  const base: StepFigures = { ...attempt, startedAt: 1_000, durationMs: 50, channels: {} };
  test.each<[string, Partial<StepFigures>, Partial<ModelStepRecord>]>([
    ["a tool-calling work step is 'actions'", { outcome: { status: "completed", finishReason: "tool_calls" } }, { status: "actions", finishReason: "tool_calls" }],
    ["a contract step is 'task_contract'", { phase: "contract", outcome: { status: "completed", finishReason: "stop" } }, { status: "task_contract" }],
    ["a review step is 'task_review'", { phase: "review", outcome: { status: "completed" } }, { status: "task_review", finishReason: "none" }],
    ["an unknown finish reason is 'other'", { outcome: { status: "completed", finishReason: "content_filter" } }, { finishReason: "other" }],
    ["an Ollama format is 'ollama'", { format: "ollama-chat" }, { format: "ollama" }],
    ["a model id with blanks keeps identifier characters", { modelId: "my model@2" }, { modelId: "my_model_2" }],
    ["a raw attempt UUID gets its prefix", { attemptId: "0b0e5c1e-2f1a-4c59-9d1e-3a4b5c6d7e8f" }, { attemptId: "attempt:0b0e5c1e-2f1a-4c59-9d1e-3a4b5c6d7e8f" }],
    ["provider details go only with a failure", { outcome: { status: "cancelled", errorCode: "aborted", providerError: { source: "http", messageHint: "other" } } }, { status: "cancelled", providerError: null }],
    ["a channel time beyond the duration is held to it", { channels: { text: { packets: 2, characters: 9, firstMs: 10, lastMs: 90 } }, outcome: { status: "completed" } }, { channels: { text: { packets: 2, characters: 9, firstMs: 10, lastMs: 50 }, reasoning: { packets: 0, characters: 0, firstMs: null, lastMs: null }, tools: { packets: 0, characters: 0, firstMs: null, lastMs: null } } }],
  ])("%s, and the log admits the record", (_, change, expected) => {
    const record = stepRecord({ ...base, ...change });
    expect(record).toMatchObject(expected);
    expect(admitted(record)).toBe(true);
  });
});
