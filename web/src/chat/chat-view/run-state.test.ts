// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../messages";
import { runQuestion } from "./run-state";

const reply = (id: string, agentRun: Record<string, unknown>): ChatMessage => ({ id, role: "assistant", content: "", timestamp: 1, agentRun });
const asked = (status: string, id = "q-1") => ({ id, kind: "clarification", question: "Какой формат?", options: ["PDF", 2, "DOCX"], status });

describe("the question a chat's last run waits on", () => {
  test.each([
    ["the question its interaction names", { state: "blocked", interaction: { kind: "question", questionId: "q-2" }, questions: [asked("open", "q-1"), asked("open", "q-2")] }, "q-2"],
    ["the first open one without an interaction", { state: "blocked", questions: [asked("answered", "q-1"), asked("open", "q-2")] }, "q-2"],
    ["none once it was answered", { state: "blocked", interaction: { kind: "question", questionId: "q-1" }, questions: [asked("answered")] }, null],
    ["none while the run works", { state: "running", questions: [asked("open")] }, null],
  ])("%s", (_name, run, expected) => {
    const found = runQuestion([reply("a-1", { runId: "r-1", ...run })]);
    expect(found?.question.id ?? null).toBe(expected);
    if (found) expect(found.question.options).toEqual(["PDF", "DOCX"]);
  });

  test("an older blocked run does not count once a newer run exists", () => {
    const older = reply("a-1", { runId: "r-1", state: "blocked", questions: [asked("open")] });
    expect(runQuestion([older, reply("a-2", { runId: "r-2", state: "completed" })])).toBeNull();
    expect(runQuestion([older, reply("a-2", {})])?.messageId).toBe("a-1");
  });
});
