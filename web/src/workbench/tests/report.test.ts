// @vitest-environment node
import { describe, expect, test } from "vitest";
import { parseOutput } from "./parse";
import { appendOutput, attachmentContent, countParts, durationText, failureAttachment, IDLE_RUN, MAX_OUTPUT, runToken, shownExitCode, sizeLabel, verdictOf, type RunState } from "./report";

const done = (output: string, code: number | null, command = "npm test"): RunState => ({ ...IDLE_RUN, status: "done", output, code, ms: 1200, command });

const CARGO_FAILED = [
  "---- a::first stdout ----",
  "left: 1",
  "failures:",
  "test a::second ... FAILED",
  "test result: FAILED. 3 passed; 2 failed; 1 ignored; 0 measured",
].join("\n");

describe("summary", () => {
  test.each([
    [0, "0 мс"],
    [999, "999 мс"],
    [1000, "1.0 с"],
    [2549, "2.5 с"],
    [9999, "9.9 с"],
    [10_000, "10 с"],
    [83_600, "84 с"],
  ])("%i ms reads %s", (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  test.each([
    ["running", "running", "Идут тесты…"],
    ["stopped", "stopped", "Остановлено"],
    ["idle", "idle", null],
    ["error", "error", null],
  ] as const)("verdict while %s", (_, status, verdict) => {
    expect(verdictOf(status, parseOutput("", undefined))).toBe(verdict);
  });

  test("a finished run passes only with exit 0 and nothing failed", () => {
    expect(verdictOf("done", parseOutput("ℹ pass 2\nℹ fail 0", 0))).toBe("Прошли");
    expect(verdictOf("done", parseOutput("ℹ pass 2\nℹ fail 1", 0))).toBe("Не прошли");
    expect(verdictOf("done", parseOutput("ℹ pass 2\nℹ fail 0", 1))).toBe("Не прошли");
  });

  test("counts show when known; failed and skipped only when not zero", () => {
    expect(countParts(parseOutput(CARGO_FAILED, 101))).toEqual([
      { count: 3, word: "прошло" },
      { count: 2, word: "упало" },
      { count: 1, word: "пропущено" },
    ]);
    expect(countParts(parseOutput("ℹ pass 0\nℹ fail 0\nℹ skipped 0", 0))).toEqual([{ count: 0, word: "прошло" }]);
    expect(countParts(parseOutput("no framework", 1))).toEqual([]);
  });

  test("the exit code is named only when it is not zero and no failed count is known", () => {
    expect(shownExitCode(done("boom", 2), parseOutput("boom", 2))).toBe(2);
    expect(shownExitCode(done(CARGO_FAILED, 101), parseOutput(CARGO_FAILED, 101))).toBeNull();
    expect(shownExitCode(done("fine", 0), parseOutput("fine", 0))).toBeNull();
  });
});

describe("output buffer", () => {
  test("keeps the last two million characters", () => {
    const full = "a".repeat(MAX_OUTPUT - 1);
    expect(appendOutput(full, "b")).toHaveLength(MAX_OUTPUT);
    const cut = appendOutput(full, "bcd");
    expect(cut).toHaveLength(MAX_OUTPUT);
    expect(cut.endsWith("abcd")).toBe(true);
  });

  test("a character outside the basic plane is not split at the cut", () => {
    const cut = appendOutput("x😀" + "a".repeat(MAX_OUTPUT - 2), "b");
    expect(cut.startsWith("a")).toBe(true);
    expect(cut.length).toBe(MAX_OUTPUT - 1);
  });
});

describe("run token", () => {
  test("is the time in base 36 and eight random characters, new every time", () => {
    const a = runToken(1_700_000_000_000);
    expect(a).toMatch(/^loyw3v28-[0-9a-z]{8}$/);
    expect(runToken(1_700_000_000_000)).not.toBe(a);
  });
});

describe("failures sent to the chat", () => {
  test("all failures, with the counts and the exit code", () => {
    const run = done(CARGO_FAILED, 101, "cargo test");
    const result = parseOutput(run.output, run.code);
    const attachment = failureAttachment(run, result, result.failures, 1234)!;
    expect(attachment).toMatchObject({ kind: "console", name: "Тесты: упало 2", mimeType: "text/plain" });
    expect(attachment.id).toMatch(/^tests-1234-[0-9a-z]{6}$/);
    expect(attachment.content).toBe(
      [
        "Тесты не прошли. Команда: cargo test",
        "Итог: упало 2, прошло 3, пропущено 1, код выхода 101.",
        "",
        "### 1. a::first",
        "left: 1",
        "",
        "### 2. a::second",
        "(подробностей в выводе нет)",
      ].join("\n"),
    );
    expect(attachment.size).toBe(attachment.content!.length);
  });

  test("one failure is numbered 1 and named by itself", () => {
    const run = done(CARGO_FAILED, 101);
    const result = parseOutput(run.output, run.code);
    const attachment = failureAttachment(run, result, [result.failures[1]])!;
    expect(attachment.name).toBe("Тесты: упало 1");
    expect(attachment.content).toContain("\n### 1. a::second\n(подробностей в выводе нет)");
    expect(attachment.content).not.toContain("a::first");
  });

  test("without recognised failures: the last 120 cleaned lines of the output", () => {
    const lines = Array.from({ length: 130 }, (_, i) => `\x1b[31mline ${i + 1}\x1b[0m`);
    const run = done(lines.join("\r\n"), 1);
    const result = parseOutput(run.output, run.code);
    const attachment = failureAttachment(run, result, result.failures)!;
    expect(attachment.name).toBe("Тесты: ошибка запуска");
    const content = attachment.content!.split("\n");
    expect(content.slice(0, 4)).toEqual(["Тесты не прошли. Команда: npm test", "Итог: код выхода 1.", "", "Упавшие тесты по выводу не определены. Конец вывода:"]);
    expect(content.slice(4)).toHaveLength(120);
    expect(content[4]).toBe("line 11");
    expect(content.at(-1)).toBe("line 130");
  });

  test("a run killed without a code and no counts has no summary line", () => {
    const run = done("", null);
    expect(attachmentContent(run, parseOutput("", null), []).split("\n").slice(0, 3)).toEqual([
      "Тесты не прошли. Команда: npm test",
      "",
      "Упавшие тесты по выводу не определены. Конец вывода:",
    ]);
  });

  test("nothing is sent for a run that passed", () => {
    const run = done("ℹ pass 1\nℹ fail 0", 0);
    expect(failureAttachment(run, parseOutput(run.output, 0), [])).toBeNull();
  });

  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
  ])("size label of %i characters", (length, label) => {
    expect(sizeLabel(length)).toBe(label);
  });
});
