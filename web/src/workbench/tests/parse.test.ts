// @vitest-environment node
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, test } from "vitest";
import { cleanOutput, MAX_FAILURES, parseOutput, type Framework } from "./parse";

const FIXTURES = path.resolve(__dirname, "../../../test/fixtures/test-runners");
const fixture = (name: string) => readFileSync(path.join(FIXTURES, name), "utf8");

describe("cleaning the output", () => {
  test.each([
    ["colour and bold", "\x1b[1m\x1b[31mFAIL\x1b[39m\x1b[22m x", "FAIL x"],
    ["private modes and cursor moves", "a\x1b[?25lb\x1b[2Kc\x1b[10;20Hd", "abcd"],
    ["an intermediate character", "a\x1b[1 qb", "ab"],
    ["a window title", "\x1b]0;npm test\x07done", "done"],
    ["a link", "\x1b]8;;http://x\x07link\x1b]8;;\x07", "link"],
    ["CR LF and lone CR", "a\r\nb\rc\n", "a\nb\nc\n"],
    ["progress redrawn over itself", "10%\r50%\r100%\n", "10%\n50%\n100%\n"],
    ["text without sequences", "привет [1] ]", "привет [1] ]"],
  ])("%s", (_, raw, clean) => {
    expect(cleanOutput(raw)).toBe(clean);
  });
});

interface Expected {
  framework: Framework;
  passed: number | null;
  failed: number | null;
  skipped: number | null;
  // Names in order, and a line each failure's details hold.
  failures: [string, string | null][];
}

const FIXTURE_RESULTS: [string, Expected][] = [
  ["cargo.txt", { framework: "cargo", passed: 1, failed: 1, skipped: 1, failures: [["tests::compares_words", "left: 6"]] }],
  [
    "cargo-workspace.txt",
    { framework: "cargo", passed: 3, failed: 1, skipped: 1, failures: [["tests::breaks", "one is not above two"]] },
  ],
  [
    "node-tap.txt",
    { framework: "node", passed: 2, failed: 2, skipped: 1, failures: [["compares words", "6 !== 7"], ["reads a number", "12 !== 13"]] },
  ],
  [
    "node-spec.txt",
    { framework: "node", passed: 2, failed: 2, skipped: 1, failures: [["compares words", "6 !== 7"], ["reads a number", "12 !== 13"]] },
  ],
  [
    "vitest.txt",
    {
      framework: "vitest",
      passed: 1,
      failed: 2,
      skipped: 1,
      failures: [
        ["sample.test.js > compares words", "expected 6 to be 7"],
        ["sample.test.js > parser > reads a number", "expected 12 to be 13"],
      ],
    },
  ],
  [
    "jest.txt",
    { framework: "jest", passed: 1, failed: 2, skipped: 1, failures: [["compares words", "Received: 6"], ["parser › reads a number", "Received: 12"]] },
  ],
  [
    "pytest.txt",
    {
      framework: "pytest",
      passed: 1,
      failed: 2,
      skipped: 1,
      failures: [["test_compares_words", "assert 6 == 7"], ["TestParser.test_reads_a_number", "assert 12 == 13"]],
    },
  ],
  [
    "go.txt",
    {
      framework: "go",
      passed: null,
      failed: 2,
      skipped: null,
      failures: [["TestComparesWords", "got 6 runes, want 7"], ["TestParser/number", "got 12, want 13"]],
    },
  ],
  [
    "go-verbose.txt",
    { framework: "go", passed: 1, failed: 2, skipped: 1, failures: [["TestComparesWords", "checking the word"], ["TestParser/number", null]] },
  ],
];

describe("captured runner outputs", () => {
  test.each(FIXTURE_RESULTS)("%s", (file, expected) => {
    const result = parseOutput(fixture(file), 1);
    expect({ framework: result.framework, passed: result.passed, failed: result.failed, skipped: result.skipped }).toEqual({
      framework: expected.framework,
      passed: expected.passed,
      failed: expected.failed,
      skipped: expected.skipped,
    });
    expect(result.failures.map((f) => f.name)).toEqual(expected.failures.map(([name]) => name));
    expected.failures.forEach(([, line], i) => {
      if (line === null) expect(result.failures[i].details).toBe("");
      else expect(result.failures[i].details).toContain(line);
    });
    expect(result.ok).toBe(false);
  });

  test("a TAP parent whose subtests failed is not listed, its failing subtest is", () => {
    const names = parseOutput(fixture("node-tap.txt"), 1).failures.map((f) => f.name);
    expect(names).not.toContain("parser");
    expect(names).toContain("reads a number");
  });

  test("a go failure carries the log lines printed just before it", () => {
    const [first] = parseOutput(fixture("go-verbose.txt"), 1).failures;
    expect(first.details).toBe("    sample_test.go:12: checking the word\n    sample_test.go:14: got 6 runes, want 7");
  });

  test("of 41 failures the first 40 are listed, and all 41 are counted", () => {
    const result = parseOutput(fixture("node-many.txt"), 1);
    expect(result.failures).toHaveLength(MAX_FAILURES);
    expect(result.failures[0].name).toBe("case 01");
    expect(result.failures.at(-1)!.name).toBe("case 40");
    expect(result.failed).toBe(41);
  });

  test("colours do not change what is read", () => {
    const coloured = fixture("vitest.txt");
    expect(coloured).toContain("\x1b[");
    expect(parseOutput(coloured, 1)).toEqual(parseOutput(cleanOutput(coloured), 1));
  });
});

describe("rules over small outputs", () => {
  const tap = (...blocks: string[]) => `TAP version 13\n${blocks.join("\n")}\n# pass 0\n# fail ${blocks.length}\n`;

  test("a repeated name only fills in details that were empty", () => {
    const cargo = [
      "test a::first ... FAILED",
      "test a::second ... FAILED",
      "failures:",
      "---- a::first stdout ----",
      "first broke",
      "failures:",
      "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out",
    ].join("\n");
    const result = parseOutput(cargo, 101);
    expect(result.failures).toEqual([
      { name: "a::first", details: "first broke" },
      { name: "a::second", details: "" },
    ]);
    const pytest = [
      "=================================== FAILURES ===================================",
      "___ test_a ___",
      "",
      "E   assert 1 == 2",
      "=========================== short test summary info ============================",
      "FAILED t.py::test_a - other words",
      "FAILED t.py::test_b - assert 3 == 4",
      "========================= 2 failed in 0.01s =========================",
    ].join("\n");
    expect(parseOutput(pytest, 1).failures).toEqual([
      { name: "test_a", details: "E   assert 1 == 2" },
      { name: "test_b", details: "assert 3 == 4" },
    ]);
  });

  test("each cargo failure keeps only its own output", () => {
    const text = [
      "failures:",
      "",
      "---- a::first stdout ----",
      "first broke",
      "",
      "---- a::second stdout ----",
      "second broke",
      "",
      "failures:",
      "    a::first",
      "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured",
    ].join("\n");
    expect(parseOutput(text, 101).failures).toEqual([
      { name: "a::first", details: "first broke" },
      { name: "a::second", details: "second broke" },
    ]);
  });

  test("details lose blank lines around them and stop after 80 lines", () => {
    const body = Array.from({ length: 85 }, (_, i) => `  line ${i + 1}`);
    const result = parseOutput(tap(["not ok 1 - long", "", ...body, ""].join("\n")), 1);
    const lines = result.failures[0].details.split("\n");
    expect(lines).toHaveLength(81);
    expect(lines[0]).toBe("  line 1");
    expect(lines[79]).toBe("  line 80");
    expect(lines[80]).toBe("…");
  });

  test("a TAP name loses its directive and deeper lines come back to two spaces", () => {
    const result = parseOutput(tap("not ok 1 - slow one # TODO later\n  ---\n      deep: 1\n  ..."), 1);
    expect(result.failures).toEqual([{ name: "slow one", details: "  ---\n  deep: 1\n  ..." }]);
  });

  test("names that are blank after trimming are not listed", () => {
    expect(parseOutput(tap("not ok 1 -  "), 1).failures).toEqual([]);
  });

  test.each([
    ["vitest todo counts as skipped", " Tests  1 failed | 2 passed | 1 skipped | 3 todo (7)", "vitest", 2, 1, 4],
    ["jest needs the total", "Tests:       1 failed, 4 passed, 5 total", "jest", 4, 1, null],
    ["pytest errors and xfailed", "====== 1 failed, 2 passed, 1 error, 3 skipped, 1 xfailed in 1.20s (0:00:01) ======", "pytest", 2, 2, 4],
    ["pytest with nothing run", "============================ no tests ran in 0.01s =============================", "pytest", null, null, null],
    ["node skipped and todo add up", "ℹ pass 3\nℹ fail 0\nℹ skipped 2\nℹ todo 1", "node", 3, 0, 3],
    ["a go package line alone", "ok  \texample.com/m\t0.012s", "go", null, 0, null],
    ["cargo before node", "# pass 9\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured", "cargo", 1, 0, 0],
    ["nothing known", "make: *** [all] Error 2", "", null, null, null],
  ] as const)("%s", (_, text, framework, passed, failed, skipped) => {
    const result = parseOutput(text, 1);
    expect([result.framework, result.passed, result.failed, result.skipped]).toEqual([framework, passed, failed, skipped]);
  });

  test.each([
    ["running: unknown", undefined, "test result: ok. 1 passed; 0 failed; 0 ignored", null],
    ["exit 0, nothing failed", 0, "test result: ok. 1 passed; 0 failed; 0 ignored", true],
    ["exit 0 but a failure was counted", 0, "test result: FAILED. 1 passed; 1 failed; 0 ignored", false],
    ["exit 1 with unknown output", 1, "something broke", false],
    ["killed without a code", null, "test result: ok. 1 passed; 0 failed; 0 ignored", false],
  ] as const)("verdict %s", (_, code, text, ok) => {
    expect(parseOutput(text, code).ok).toBe(ok);
  });

  test("the failed count falls back to the failures found", () => {
    const text = " FAIL  src/a.test.ts > adds\nAssertionError: no\n FAIL  src/a.test.ts > subtracts\n Test Files  1 failed (1)";
    const result = parseOutput(text, 1);
    expect(result.framework).toBe("");
    expect(result.failed).toBe(2);
    expect(result.failures).toEqual([
      { name: "src/a.test.ts > adds", details: "AssertionError: no" },
      { name: "src/a.test.ts > subtracts", details: "" },
    ]);
  });

  test("jest's console blocks are not failures", () => {
    const text = "  ● Console\n\n    console.log\n      hi\n\n  ● suite › breaks\n\n    boom\n\nTests:       1 failed, 1 total";
    expect(parseOutput(text, 1).failures).toEqual([{ name: "suite › breaks", details: "    boom" }]);
  });
});
