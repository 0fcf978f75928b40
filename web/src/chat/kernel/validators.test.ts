// @vitest-environment node
import { describe, expect, test } from "vitest";
import { parseControlAnswer, validateTaskContract, validateTaskReview, type ValidationIssue } from "./validators";

const receipt = { id: "tests", description: "Запустить npm test", verification: "receipt", acceptance: { kind: "command", target: "npm test" } };
const answer = { id: "explain", description: "Объяснить причину", verification: "answer" };
const contract = (over: Record<string, unknown> = {}) => ({
  kind: "task_contract",
  mode: "execute",
  requirements: [receipt, answer],
  workScale: "simple",
  plan: null,
  ...over,
});

const issuesOf = (result: { ok: boolean; issues?: ValidationIssue[] }) => (result.ok ? [] : (result.issues ?? []));

describe("task contract", () => {
  test("a sound contract passes at every version", () => {
    for (const version of [1, 2, 3]) expect(validateTaskContract(contract(), version)).toEqual({ ok: true, value: contract() });
  });

  test.each([
    ["no requirements", contract({ requirements: [] }), 3, { path: "/requirements", code: "count" }],
    ["33 requirements", contract({ requirements: Array.from({ length: 33 }, (_, i) => ({ ...answer, id: `r${i}` })) }), 3, { path: "/requirements", code: "count" }],
    ["a repeated id", contract({ requirements: [answer, answer] }), 3, { path: "/requirements/1/id", code: "duplicate" }],
    ["an id with a space", contract({ requirements: [{ ...answer, id: "a b" }] }), 3, { path: "/requirements/0/id", code: "pattern" }],
    ["a 65-character id", contract({ requirements: [{ ...answer, id: "a".repeat(65) }] }), 3, { path: "/requirements/0/id", code: "pattern" }],
    ["a blank description", contract({ requirements: [{ ...answer, description: "  " }] }), 3, { path: "/requirements/0/description", code: "blank" }],
    ["a long description", contract({ requirements: [{ ...answer, description: "я".repeat(1001) }] }), 3, { path: "/requirements/0/description", code: "length" }],
    ["a receipt without acceptance from version 2", contract({ requirements: [{ ...receipt, acceptance: undefined }] }), 2, { path: "/requirements/0/acceptance", code: "required" }],
    ["a target with a line break", contract({ requirements: [{ ...receipt, acceptance: { kind: "artifact", target: "a\nb" } }] }), 3, { path: "/requirements/0/acceptance/target", code: "control_character" }],
    ["an observation with a target", contract({ requirements: [{ ...receipt, acceptance: { kind: "observation", target: "x" } }] }), 3, { path: "/requirements/0/acceptance/target", code: "not_empty" }],
    ["respond with a receipt", contract({ mode: "respond" }), 3, { path: "/requirements/0/verification", code: "answer_only_mode" }],
    ["plan with a receipt", contract({ mode: "plan" }), 3, { path: "/requirements/0/verification", code: "answer_only_mode" }],
    ["an unknown mode", contract({ mode: "build" }), 3, { path: "/mode", code: "enum" }],
    ["two steps in progress", contract({ plan: [{ id: "a", title: "A", status: "in_progress" }, { id: "b", title: "B", status: "in_progress" }] }), 3, { path: "/plan", code: "several_in_progress" }],
    ["a completed step in a new plan", contract({ plan: [{ id: "a", title: "A", status: "completed" }] }), 3, { path: "/plan/0/status", code: "enum" }],
    ["a prerequisite outside execute", contract({ mode: "diagnose", prerequisite: { id: "p", question: "Можно?", options: ["да", "нет"], requiredAnswer: "да" } }), 3, { path: "/prerequisite", code: "execute_only" }],
    ["a prerequisite before version 3", contract({ prerequisite: { id: "p", question: "Можно?", options: ["да"], requiredAnswer: "да" } }), 2, { path: "/prerequisite", code: "not_allowed" }],
    ["a required answer outside the options", contract({ prerequisite: { id: "p", question: "Можно?", options: ["да", "нет"], requiredAnswer: "ок" } }), 3, { path: "/prerequisite/requiredAnswer", code: "enum" }],
    ["five options", contract({ prerequisite: { id: "p", question: "?", options: ["1", "2", "3", "4", "5"], requiredAnswer: "1" } }), 3, { path: "/prerequisite/options", code: "count" }],
    ["a reply after 61 seconds", contract({ mode: "respond", requirements: [answer], replyAfter: { seconds: 61, text: "Готово" } }), 3, { path: "/replyAfter/seconds", code: "range" }],
    ["a reply text with markup", contract({ mode: "respond", requirements: [answer], replyAfter: { seconds: 5, text: "<think>x</think>" } }), 3, { path: "/replyAfter/text", code: "markup" }],
  ])("%s is refused", (_name, value, version, issue) => {
    expect(issuesOf(validateTaskContract(value, version))).toContainEqual(issue);
  });

  test("version 1 accepts a receipt without acceptance; respond with only answers passes", () => {
    expect(validateTaskContract(contract({ requirements: [{ ...receipt, acceptance: undefined }] }), 1).ok).toBe(true);
    expect(validateTaskContract(contract({ mode: "respond", requirements: [answer], replyAfter: { seconds: 60, text: "Готово" } }), 3).ok).toBe(true);
  });

  test("a broken answer gives at most 12 issues for one repair", () => {
    const bad = { kind: "x", mode: 1, workScale: 2, requirements: Array.from({ length: 20 }, () => ({ id: "", verification: "x" })) };
    const result = validateTaskContract(bad, 3);
    expect(issuesOf(result)).toHaveLength(12);
    expect(issuesOf(result).slice(0, 3)).toEqual([
      { path: "/kind", code: "enum" },
      { path: "/mode", code: "enum" },
      { path: "/requirements/0/id", code: "pattern" },
    ]);
  });
});

describe("task review", () => {
  const done = { kind: "task_review", decision: "completed", nextAction: "" };
  const assess = (tests: string, explain: string, evidence: unknown[] = ["op-1"]) => [
    { id: "tests", status: tests, evidence },
    { id: "explain", status: explain, evidence: [] },
  ];
  const ops = new Set(["op-1", "op-2"]);

  test.each([
    ["completed with all fulfilled", { ...done, assessments: assess("fulfilled", "fulfilled") }, []],
    ["continue with a next action", { ...done, decision: "continue", nextAction: "Запустить тесты", assessments: assess("pending", "fulfilled") }, []],
    ["completed with a pending one", { ...done, assessments: assess("pending", "fulfilled") }, [{ path: "/decision", code: "unfulfilled" }]],
    ["blocked with everything fulfilled", { ...done, decision: "blocked", nextAction: "—", assessments: assess("fulfilled", "fulfilled") }, [{ path: "/decision", code: "nothing_open" }]],
    ["needs_input with a blocked one", { ...done, decision: "needs_input", nextAction: "Спросить", assessments: assess("blocked", "fulfilled") }, []],
    ["continue with a blank next action", { ...done, decision: "continue", nextAction: " ", assessments: assess("pending", "fulfilled") }, [{ path: "/nextAction", code: "blank" }]],
    ["a missing assessment", { ...done, assessments: assess("fulfilled", "fulfilled").slice(0, 1) }, [{ path: "/assessments", code: "missing_requirement" }]],
    ["an assessment of no requirement", { ...done, assessments: [...assess("fulfilled", "fulfilled"), { id: "other", status: "fulfilled", evidence: [] }] }, [{ path: "/assessments/2/id", code: "unknown_requirement" }]],
    ["a repeated assessment", { ...done, assessments: [...assess("fulfilled", "fulfilled"), { id: "tests", status: "fulfilled", evidence: [] }] }, [{ path: "/assessments/2/id", code: "duplicate" }]],
    ["nine pieces of evidence", { ...done, assessments: assess("fulfilled", "fulfilled", Array.from({ length: 9 }, () => "op-1")) }, [{ path: "/assessments/0/evidence", code: "count" }]],
    ["repeated evidence", { ...done, assessments: assess("fulfilled", "fulfilled", ["op-1", "op-1"]) }, [{ path: "/assessments/0/evidence", code: "duplicate" }]],
    ["evidence not in the journal", { ...done, assessments: assess("fulfilled", "fulfilled", ["op-9"]) }, [{ path: "/assessments/0/evidence/0", code: "unknown_operation" }]],
    ["source checks before version 3", { ...done, assessments: assess("fulfilled", "fulfilled"), sourceChecks: [] }, [{ path: "/sourceChecks", code: "not_allowed" }]],
  ])("%s", (_name, value, issues) => {
    const version = _name.includes("version 3") ? 2 : 3;
    expect(issuesOf(validateTaskReview(value, contract() as never, version, ops))).toEqual(issues);
  });

  test("eight pieces of evidence and a finished plan step are accepted", () => {
    const eight = Array.from({ length: 8 }, (_, i) => `op-${i}`);
    const review = { ...done, assessments: assess("fulfilled", "fulfilled", eight), plan: [{ id: "s1", title: "Тесты", status: "completed" }] };
    expect(validateTaskReview(review, contract() as never, 3).ok).toBe(true);
  });
});

describe("control answer text", () => {
  test.each([
    ["bare JSON", '{"a":1}', { ok: true, value: { a: 1 } }],
    ["fenced", '```json\n{"a":1}\n```', { ok: true, value: { a: 1 } }],
    ["not JSON", "Готово", { ok: false, issues: [{ path: "", code: "invalid_json" }] }],
    ["cut off", '{"a":', { ok: false, issues: [{ path: "", code: "invalid_json" }] }],
  ])("%s", (_name, text, result) => {
    expect(parseControlAnswer(text)).toEqual(result);
  });
});
