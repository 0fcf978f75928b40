import { describe, expect, test } from "vitest";
import { ModelStepRecorder, reportStep } from "./step-record";

const attempt = { runId: "run-1", turnIndex: 2, phase: "work" as const, format: "openai", modelId: "qwen", promptTokens: 900, advertisedTools: ["project_read_file"] };

describe("model step record", () => {
  test("an attempt is recorded at its start and at its end with the figures of each channel", () => {
    let clock = Date.parse("2026-01-01T10:00:00Z");
    const recorder = new ModelStepRecorder(attempt, () => clock);
    const first = recorder.started();
    expect(first).toMatchObject({ version: 1, runId: "run-1", turnIndex: 2, phase: "work", status: "started", finishReason: null, durationMs: 0 });
    expect(first.startedAt).toBe("2026-01-01T10:00:00.000Z");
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
    expect(last).toMatchObject({ status: "completed", finishReason: "stop", durationMs: 300, promptTokens: 900, advertisedTools: ["project_read_file"] });
    // The start record is a snapshot: later packets do not change it.
    expect(first.channels.text.packets).toBe(0);
    clock += 1_000;
    expect(recorder.finished({ status: "failed", errorCode: "model_error" })).toEqual(last);
  });

  test("a failed attempt carries its codes, and a refused report is swallowed", async () => {
    const recorder = new ModelStepRecorder({ ...attempt, promptTokens: undefined }, () => 0);
    const record = recorder.finished({ status: "failed", errorCode: "inference_timeout", providerError: "502" });
    expect(record).toMatchObject({ errorCode: "inference_timeout", providerError: "502", promptTokens: null });
    const sent: unknown[] = [];
    await reportStep(async (r) => void sent.push(r), record);
    await expect(reportStep(() => Promise.reject(new Error("no log folder")), record)).resolves.toBeUndefined();
    expect(sent).toEqual([record]);
  });
});
