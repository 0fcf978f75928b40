import { describe, expect, test } from "vitest";
import { probeEntry, probeSource } from "./probe-messages";

const now = 1_700_000_000_000;

describe("console entries from the page's world", () => {
  test.each([
    ["a well-formed entry", { level: "warn", message: "m", stack: "s", time: 5 }, { level: "warn", message: "m", stack: "s", time: 5 }],
    [
      "unknown fields dropped, mistyped stack and time replaced",
      { level: "network", message: "GET / → 404", stack: 42, time: "soon", n: 7, html: "<b>" },
      { level: "network", message: "GET / → 404", stack: "", time: now },
    ],
    [
      "oversized message and stack cut",
      { level: "error", message: "x".repeat(5000), stack: "l\n".repeat(20), time: Infinity },
      { level: "error", message: "x".repeat(2000), stack: "l\nl\nl\nl\nl\nl\nl\nl", time: now },
    ],
    ["an unknown level", { level: "info", message: "m" }, null],
    ["a message that is not text", { level: "error", message: { toString: () => "m" } }, null],
    ["not an object", "error: m", null],
    ["an array", ["error", "m"], null],
    ["null", null, null],
  ])("%s", (_, data, expected) => {
    expect(probeEntry(data, now)).toEqual(expected);
  });
});

describe("source answers from the page's world", () => {
  test.each([
    [
      "a full answer",
      { file: "src/App.tsx", line: 3, column: 9, components: ["Greeting", "App"], stack: "at x" },
      { file: "src/App.tsx", line: 3, column: 9, components: ["Greeting", "App"], stack: "at x" },
    ],
    [
      "components: text only, distinct, at most six, names cut",
      { components: ["A", 1, "A", "", "B", "C", "D", "E", "F", "G", "n".repeat(500)] },
      { components: ["A", "B", "C", "D", "E", "F"] },
    ],
    [
      "mistyped line and column dropped, the file kept and cut",
      { file: "f".repeat(3000), line: "3", column: -1, generated: "yes" },
      { file: "f".repeat(2000), components: [] },
    ],
    ["a line without a file is dropped", { line: 4, column: 2 }, { components: [] }],
    ["fractional numbers are not places", { file: "a.ts", line: 1.5, column: Number.NaN }, { file: "a.ts", components: [] }],
    ["not an object", "src/App.tsx:3", { components: [] }],
  ])("%s", (_, data, expected) => {
    expect(probeSource(data)).toEqual(expected);
  });

  test("a long component name is cut and a long creation stack is bounded", () => {
    const answer = probeSource({ components: ["n".repeat(500)], stack: "at frame\n".repeat(1000) });
    expect(answer.components).toEqual(["n".repeat(200)]);
    expect(answer.stack!.split("\n")).toHaveLength(40);
  });
});
