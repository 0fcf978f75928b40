// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ToolReceipt, ToolWorkItem } from "../types";
import { activityArgs, activityTarget, toolActivity } from "./activity";

const work = (toolName: string, args: Record<string, unknown>): ToolWorkItem => ({
  workId: "w",
  executorId: "e",
  runId: "r",
  operationId: "op-1",
  chatId: "c",
  toolName,
  arguments: args,
});

describe("the target of an activity item", () => {
  test.each<[string, Record<string, unknown>, string | undefined]>([
    ["path comes first", { query: "q", path: "src/a.ts" }, "src/a.ts"],
    ["blank strings are passed over", { path: "  ", file_path: "", url: "https://example.org" }, "https://example.org"],
    ["non-strings are passed over", { path: 7, file: ["a"], pattern: "TODO" }, "TODO"],
    ["the list ends with id", { other: "x", libraryName: "", id: "item-9" }, "item-9"],
    ["keys outside the list never name it", { text: "hello", body: "b" }, undefined],
    ["a long target is cut to 200", { command: "c".repeat(500) }, "c".repeat(200)],
    ["the cut does not split a surrogate pair", { q: "a".repeat(199) + "😀😀" }, "a".repeat(199)],
  ])("%s", (_, args, target) => {
    expect(activityTarget(args)).toBe(target);
  });
});

describe("the arguments of an activity item", () => {
  test.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["short values are kept as they are", { path: "a", n: 3, flag: true, none: null }, { path: "a", n: 3, flag: true, none: null }],
    ["a string of 160 is kept", { text: "t".repeat(160) }, { text: "t".repeat(160) }],
    ["a string of 161 is shortened with its length", { text: "t".repeat(161) }, { text: `${"t".repeat(160)}… (161 chars)` }],
    [
      "an object whose JSON passes 160 is shortened as text",
      { edits: [{ old: "o".repeat(100), new: "n".repeat(100) }] },
      { edits: `${JSON.stringify([{ old: "o".repeat(100), new: "n".repeat(100) }]).slice(0, 160)}… (${JSON.stringify([{ old: "o".repeat(100), new: "n".repeat(100) }]).length} chars)` },
    ],
  ])("%s", (_, args, shown) => {
    expect(activityArgs(args)).toEqual(shown);
  });

  test("many long values stay a whole object within 600, keys in order, later short keys still shown", () => {
    const args: Record<string, unknown> = { a: "x".repeat(1000), b: "y".repeat(1000), c: "z".repeat(1000), d: "w".repeat(1000), last: "ok" };
    const shown = activityArgs(args);
    const text = JSON.stringify(shown);
    expect(text.length).toBeLessThanOrEqual(600);
    expect(JSON.parse(text)).toEqual(shown);
    expect(Object.keys(shown)).toEqual(["a", "b", "c", "last"]);
    expect(shown.last).toBe("ok");
  });

  test("an enormous key is left out rather than breaking the limit", () => {
    const shown = activityArgs({ ["k".repeat(700)]: 1, path: "a" });
    expect(shown).toEqual({ path: "a" });
  });
});

describe("activity items of a call", () => {
  const long = "r".repeat(5000);
  test.each<[string, ToolReceipt | undefined, Partial<ReturnType<typeof toolActivity>>]>([
    ["before its receipt", undefined, { status: "inProgress", output: undefined }],
    ["succeeded, output cut to 1,200", { status: "succeeded", data: long }, { status: "completed", output: long.slice(0, 1200) }],
    ["failed, showing the error", { status: "failed", error: { code: "x", message: "Нет файла." } }, { status: "failed", output: "Нет файла." }],
    ["cancelled", { status: "cancelled", error: { code: "x", message: "Отменено." } }, { status: "failed", interrupted: true }],
    ["with a file change", { status: "succeeded", data: "ok", change: { path: "a.ts", kind: "modify" } }, { change: { path: "a.ts", kind: "modify" } }],
  ])("%s", (_, receipt, expected) => {
    const shown = toolActivity(work("project_read_file", { path: "a.ts" }), receipt);
    expect(shown).toMatchObject({ id: "op-1", kind: "tool", command: "project_read_file", target: "a.ts", args: { path: "a.ts" } });
    for (const [key, value] of Object.entries(expected)) expect(shown[key as keyof typeof shown]).toEqual(value);
  });

  test("a project command is shown as a command with its text", () => {
    expect(toolActivity(work("project_run_command", { command: "npm test", timeout_seconds: 60 }))).toMatchObject({
      kind: "command",
      command: "npm test",
      target: "npm test",
    });
  });
});
