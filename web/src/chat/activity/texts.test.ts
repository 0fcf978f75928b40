// @vitest-environment node
import { expect, test } from "vitest";
import { translateText } from "../../frame/i18n/translate";
import { changesHeading, contractSummary, groupHeader, reviewSummary, rowOf, STATUS_TEXTS } from "./index";
import type { ExecItem } from "./types";

const tool = (id: string, command: string): ExecItem => ({ id, kind: "tool", command, status: "completed", args: {} });
const command = (id: string): ExecItem => ({ id, kind: "command", command: "npm test", status: "completed", exitCode: 0 });

// The texts the activity builds, in English, through its pairs and the
// counts and durations after them.
test.each([
  [changesHeading(1), "Changed 1 file"],
  [changesHeading(3), "Changed 3 files"],
  [changesHeading(5), "Changed 5 files"],
  [changesHeading(21), "Changed 21 files"],
  [groupHeader([command("a"), command("b"), tool("c", "project_read_file")]), "Ran 2 commands, read 1 file"],
  [groupHeader([tool("a", "project_read_file"), tool("b", "project_read_file"), tool("c", "project_read_file")]), "Read 3 files"],
  [groupHeader([tool("a", "project_write_file"), { id: "r", kind: "reasoning", text: "…", durationMs: 5_000 }]), "Changed 1 file, thought 5 s"],
  [groupHeader([tool("a", "project_read_file"), { id: "r", kind: "reasoning", text: "…" }]), "Read 1 file, thought"],
  ["Не удалось записать", "Could not write"],
  ["Не удалось найти в интернете", "Could not find on the web"],
  ["Код возврата: 2", "Exit code: 2"],
  ["Нашёл 1 совпадение", "Found 1 match"],
  ["Нашёл 12 совпадений", "Found 12 matches"],
  [STATUS_TEXTS.waitingPermission, "Waiting for your permission"],
  [STATUS_TEXTS.approval, "Waiting for your permission"],
])("%j → %j", (russian, english) => {
  expect(translateText(russian)).toBe(english);
});

const failed = (exitCode: number): ExecItem => ({ id: "f", kind: "command", command: "npm test", status: "failed", exitCode });
const plan = (done: number, total: number): ExecItem => ({
  id: "p",
  kind: "tool",
  command: "zendrik_update_plan",
  status: "completed",
  args: { plan: Array.from({ length: total }, (_, i) => ({ step: `s${i}`, status: i < done ? "completed" : "pending" })) },
});

// Labels and summary lines built with a name, a code or counts in them:
// every line is English whole, the name and numbers kept.
test.each([
  [[rowOf({ id: "l", kind: "command", command: "FOO=1 ./node_modules/.bin/vitest run", status: "inProgress" }, true).label], ["Running vitest"]],
  [[rowOf(failed(2), false).label], ["The command ended with an error (code 2)"]],
  [[rowOf(plan(2, 5), false).label], ["Updated the plan: 2/5 steps"]],
  [[rowOf(plan(1, 1), false).label], ["Updated the plan: 1/1 step"]],
  [
    contractSummary({ mode: "execute", requirements: ["a", "b", "c", "d", "e", "f", "g"], planRequired: true }),
    ["Mode: execution", "Requirements: 7", "a", "b", "c", "d", "e", "…2 more", "Plan: needed"],
  ],
  [contractSummary({ mode: "odd" }), ["Mode: not given", "Requirements: 0", "Plan: not needed"]],
  [
    reviewSummary({ fulfilled: 2, total: 3, verdict: "needs_work", missing: [{ text: "tests", note: "red" }] }),
    ["Fulfilled 2 of 3", "Verdict: more work needed", "Missing:", "tests — red"],
  ],
])("built lines %j read in English", (russian, english) => {
  expect(russian.map((line) => translateText(line))).toEqual(english);
});
