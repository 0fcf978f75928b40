// @vitest-environment node
import { describe, expect, test } from "vitest";
import { controlIssues } from "./control-check";
import { stepPreparer } from "./model-call";
import type { WorkItem } from "./poll";

const CONTRACT = {
  kind: "task_contract",
  mode: "execute",
  workScale: "simple",
  requirements: [{ id: "r1", description: "the file is read", verification: "answer" }],
};
const REVIEW = { kind: "task_review", decision: "completed", nextAction: "", assessments: [{ id: "r1", status: "fulfilled", evidence: ["call-1"] }] };
const JOURNAL = { turns: [{ index: 0, steps: [{ kind: "model", content: "" }, { kind: "tool", callId: "call-1", receipt: { status: "succeeded" } }] }] };

const item = (phase: string, withContract = true): WorkItem => ({
  id: "m1",
  kind: "model",
  runId: "run-1",
  run: { phase, turnIndex: 1, journal: JOURNAL, task: { version: 3, contract: withContract ? CONTRACT : null }, config: { task: { version: 3 } } },
});

describe("the checks of a control answer", () => {
  test.each([
    ["a valid contract", "contract", CONTRACT, null],
    ["a contract in a code fence", "contract", `\`\`\`json\n${JSON.stringify(CONTRACT)}\n\`\`\``, null],
    ["a contract without requirements", "contract", { ...CONTRACT, requirements: [] }, [{ path: "/requirements", code: "count" }]],
    ["an answer that is no JSON", "contract", "Сначала прочитаю файл.", [{ path: "", code: "invalid_json" }]],
    ["a valid review", "review", REVIEW, null],
    ["a review citing an operation the journal lacks", "review", { ...REVIEW, assessments: [{ id: "r1", status: "fulfilled", evidence: ["call-9"] }] }, [{ path: "/assessments/0/evidence/0", code: "unknown_operation" }]],
    ["a review missing a requirement", "review", { ...REVIEW, assessments: [] }, [{ path: "/assessments", code: "missing_requirement" }]],
    ["any text of a work step", "work", "{}", null],
  ])("%s", (_name, phase, answer, issues) => {
    const text = typeof answer === "string" ? answer : JSON.stringify(answer);
    expect(controlIssues(item(phase), { text })).toEqual(issues);
  });

  test("a review of a run that holds no contract is left to the engine", () => {
    expect(controlIssues(item("review", false), { text: "{}" })).toBeNull();
  });

  test("the issues sent back for a repair are at most 12", () => {
    const requirements = Array.from({ length: 20 }, () => ({ id: "bad id!", description: "", verification: "guess" }));
    expect(controlIssues(item("contract"), { text: JSON.stringify({ ...CONTRACT, requirements }) })).toHaveLength(12);
  });

  test("the step preparer of the page's model work checks control answers", () => {
    const { check } = stepPreparer(() => ({ model: { id: "api:m", window: 32_768 }, tools: { catalogue: [], profile: "general", kivBound: false }, local: false }));
    expect(check?.(item("contract"), { text: "{}", toolCalls: [], finishReason: "stop" })?.length).toBeGreaterThan(0);
  });
});
