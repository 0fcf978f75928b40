// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../messages";
import { failedRun } from "./run";

const reply = (agentRun: Record<string, unknown>, extra: Record<string, unknown> = {}): ChatMessage =>
  ({
    id: "a1",
    role: "assistant",
    content: "",
    timestamp: 1,
    errorMessage: "сбой модели",
    agentRun: { engine: "zendrik-kernel-v1", runId: "run-7", startedAt: "2026-01-01T10:00:00.000Z", reportBinding: { provider: "openai", model: "m", accessMode: "ask" }, ...agentRun },
    ...extra,
  }) as ChatMessage;

describe("replies that offer an error report", () => {
  test.each([
    ["a failed run", { state: "failed", errorCode: "model_error" }, {}, true],
    ["a run interrupted because its model was lost", { state: "paused", interruption: { reason: "model_unavailable" } }, {}, true],
    ["a run interrupted for its connection", { state: "interrupted", interruption: { reason: "connection_lost" } }, {}, true],
    ["a run paused at its limits", { state: "paused", interruption: { reason: "budget" } }, {}, false],
    ["a cancelled run", { state: "cancelled" }, {}, false],
    ["a reply the user stopped", { state: "failed" }, { isCancelled: true }, false],
    ["a run waiting for an answer", { state: "blocked", interaction: { kind: "question" } }, {}, false],
    ...["task_needs_input", "task_blocked", "user_cancelled", "cancelled", "permission_required", "permission_denied", "approval_required"].map(
      (code) => [`a run stopped with ${code}`, { state: "failed", errorCode: code }, {}, false] as const,
    ),
    ["a completed run", { state: "completed" }, {}, false],
    ["a run id the report commands refuse", { state: "failed", runId: "run/../7" }, {}, false],
  ] as const)("%s: %s", (_, run, extra, offered) => {
    expect(failedRun(reply(run, extra)) !== null).toBe(offered);
  });

  test("the report's run: binding, code, message and start", () => {
    expect(failedRun(reply({ state: "failed", errorCode: "model_error" }))).toEqual({
      messageId: "a1",
      runId: "run-7",
      provider: "openai",
      model: "m",
      accessMode: "ask",
      errorCode: "model_error",
      errorMessage: "сбой модели",
      sinceMs: Date.parse("2026-01-01T10:00:00.000Z"),
    });
  });
});
