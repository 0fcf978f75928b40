// @vitest-environment node
import { describe, expect, test } from "vitest";
import { hiddenMeta, hunkText, parseDiff, shownLines, stagedHunks, SHOWN_LINE_LIMIT } from "./diff-model";

const TWO_HUNKS = [
  "diff --git a/f.txt b/f.txt",
  "index 1111111..2222222 100644",
  "--- a/f.txt",
  "+++ b/f.txt",
  "@@ -1,3 +1,3 @@ function top()",
  " one",
  "-two",
  "+TWO",
  " three",
  "@@ -10,2 +10,3 @@",
  " ten",
  "+ten and a half",
  " eleven",
  "",
].join("\n");

const rows = (text: string) => parseDiff(text).lines.map((l) => [l.kind, l.oldNumber, l.newNumber, l.hunk]);

describe("diff model", () => {
  test("numbers old and new sides from each header and groups lines into hunks", () => {
    const model = parseDiff(TWO_HUNKS);
    expect(rows(TWO_HUNKS)).toEqual([
      ["meta", null, null, null],
      ["meta", null, null, null],
      ["meta", null, null, null],
      ["meta", null, null, null],
      ["hunk", null, null, 0],
      ["ctx", 1, 1, 0],
      ["del", 2, null, 0],
      ["add", null, 2, 0],
      ["ctx", 3, 3, 0],
      ["hunk", null, null, 1],
      ["ctx", 10, 10, 1],
      ["add", null, 11, 1],
      ["ctx", 11, 12, 1],
    ]);
    expect(model.hunks.map((h) => [h.firstLine, h.endLine, h.synthetic, h.context])).toEqual([
      [4, 9, false, "function top()"],
      [9, 13, false, ""],
    ]);
    expect(model.lines.filter(hiddenMeta)).toHaveLength(4);
  });

  test.each([
    ["a header without counts", "@@ -5 +7 @@\n-a\n+b\n", false, [[null, null], [5, null], [null, 7]]],
    ["a malformed header", "@@ новый файл @@\n+a\n+b\n", true, [[null, null], [null, 1], [null, 2]]],
    ["a header with garbage counts", "@@ -x,1 +1 @@\n a\n", true, [[null, null], [0, 1]]],
  ])("%s", (_name, text, synthetic, numbers) => {
    const model = parseDiff(text);
    expect(model.hunks[0].synthetic).toBe(synthetic);
    expect(model.lines.map((l) => [l.oldNumber, l.newNumber])).toEqual(numbers);
  });

  test("a note line stays in its hunk and in the hunk's text; another line ends the hunk", () => {
    const text = "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\nstray\n";
    const model = parseDiff(text);
    expect(model.lines.map((l) => [l.kind, l.hunk])).toEqual([
      ["hunk", 0],
      ["del", 0],
      ["note", 0],
      ["add", 0],
      ["note", 0],
      ["meta", null],
    ]);
    expect(hunkText(model, model.hunks[0])).toBe("@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n");
  });

  test("an empty line inside a hunk is context", () => {
    expect(rows("@@ -1,2 +1,2 @@\n\n-a\n+b\n")).toEqual([
      ["hunk", null, null, 0],
      ["ctx", 1, 1, 0],
      ["del", 2, null, 0],
      ["add", null, 2, 0],
    ]);
  });

  test("7,000 lines show 6,000 and end with the cut line; a native cut ends it too", () => {
    const text = "@@ -1,6999 +1,6999 @@\n" + Array.from({ length: 6999 }, (_, i) => ` ${i}`).join("\n");
    const model = parseDiff(text);
    expect(model.lines).toHaveLength(7000);
    const shown = shownLines(model, false);
    expect(shown.lines).toHaveLength(SHOWN_LINE_LIMIT);
    expect(shown.cut).toBe(true);
    expect(shownLines(parseDiff(TWO_HUNKS), false).cut).toBe(false);
    expect(shownLines(parseDiff(TWO_HUNKS), true).cut).toBe(true);
  });
});

describe("staged hunks", () => {
  const head = "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -8,2 +8,3 @@\n h\n+i\n j\n";
  test.each([
    ["nothing staged", "", [false, false]],
    ["the second hunk staged, at other numbers", "@@ -7,2 +7,3 @@\n h\n+i\n j\n", [false, true]],
    ["both staged in one staged hunk", "@@ -1,10 +1,11 @@\n a\n-b\n+B\n c\n h\n+i\n j\n", [false, false]],
    ["a staged hunk changed further in the tree", "@@ -1,3 +1,3 @@\n a\n-b\n+Bee\n c\n", [false, false]],
    ["the first staged, context differing", "@@ -1,3 +1,3 @@\n x\n-b\n+B\n y\n", [true, false]],
  ])("%s", (_name, staged, expected) => {
    expect(stagedHunks(parseDiff(head), staged)).toEqual(expected);
  });

  test("a synthetic hunk never counts as staged", () => {
    expect(stagedHunks(parseDiff("@@ bad @@\n+a\n"), "@@ bad @@\n+a\n")).toEqual([false]);
  });
});
