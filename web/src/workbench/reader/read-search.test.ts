// @vitest-environment node
// Paged reading and literal search over a fixed extraction result.
import { describe, expect, test } from "vitest";
import { readDocument, ReaderArgumentError, searchDocument, type Block, type ExtractionResult } from "./index";

function result(blocks: Block[], status: ExtractionResult["status"] = "ok"): ExtractionResult {
  return { name: "n.txt", format: "txt", status, fingerprint: "f1", blocks, metadata: {}, limitations: ["note"] };
}

const line = (n: number, text: string): Block => ({ locator: { kind: "line", line: n }, text });
// Offsets: "alpha" 0..5, "bravo charlie" 5..18, "delta" 18..23.
const doc = result([line(1, "alpha"), line(2, "bravo charlie"), line(3, "delta")]);

describe("reading", () => {
  test("an offset inside a block returns its rest marked continued", () => {
    const page = readDocument(doc, { offset: 11 });
    expect(page.blocks.map((b) => [b.text, b.offset, b.continued])).toEqual([
      ["charlie", 11, true],
      ["delta", 18, false],
    ]);
    expect([page.totalChars, page.nextOffset, page.truncated, page.untrusted]).toEqual([23, null, false, true]);
  });

  test("maxChars cuts the last block, marks it continued and gives the next offset", () => {
    const page = readDocument(doc, { maxChars: 8 });
    expect(page.blocks.map((b) => [b.text, b.offset, b.continued])).toEqual([
      ["alpha", 0, false],
      ["bra", 5, true],
    ]);
    expect([page.nextOffset, page.truncated]).toEqual([8, true]);
    const next = readDocument(doc, { offset: 8, limit: 1 });
    expect(next.blocks.map((b) => b.text)).toEqual(["vo charlie"]);
    expect(next.nextOffset).toBe(18);
  });

  test("an offset at or past the end gives no blocks and no continuation", () => {
    for (const offset of [23, 500]) {
      expect(readDocument(doc, { offset })).toMatchObject({ blocks: [], nextOffset: null, truncated: false });
    }
  });

  test.each<[Record<string, unknown>, string]>([
    [{ offset: -1 }, "offset must be a non-negative integer."],
    [{ offset: 1.5 }, "offset must be a non-negative integer."],
    [{ offset: "3" }, "offset must be a non-negative integer."],
    [{ limit: 0 }, "limit must be a positive integer."],
    [{ maxChars: Number.MAX_SAFE_INTEGER + 1 }, "maxChars must be a positive integer."],
    [{ maxChars: -5 }, "maxChars must be a positive integer."],
  ])("%j fails with %s", (options, message) => {
    expect(() => readDocument(doc, options)).toThrow(new ReaderArgumentError(message));
    expect(() => searchDocument(doc, "a", options)).toThrow(message);
  });

  test("limit and maxChars are capped at 100 and 32,000", () => {
    const many = result(Array.from({ length: 150 }, (_, i) => line(i + 1, "y".repeat(400))));
    expect(readDocument(many, { limit: 1000, maxChars: 1e9 }).blocks.length).toBe(80);
    expect(readDocument(many, { limit: 1000, maxChars: 1e9, offset: 32_000 }).blocks.length).toBe(70);
    const tiny = result(Array.from({ length: 150 }, (_, i) => line(i + 1, "z")));
    expect(readDocument(tiny, { limit: 1000 }).blocks.length).toBe(100);
  });

  test("an old fingerprint gives source_changed with its sentence and no blocks", () => {
    const page = readDocument(doc, { expectedFingerprint: "f0" });
    expect(page).toMatchObject({
      status: "source_changed",
      limitations: ["The document fingerprint changed. Restart reading or searching from the beginning."],
      blocks: [],
      nextOffset: null,
    });
    expect(searchDocument(doc, "alpha", { expectedFingerprint: "f0" })).toMatchObject({ status: "source_changed", matches: [] });
    expect(readDocument(doc, { expectedFingerprint: "f1" }).status).toBe("ok");
  });

  test("a failed extraction returns its status without blocks", () => {
    const failed = result([], "encrypted");
    expect(readDocument(failed)).toMatchObject({ status: "encrypted", blocks: [], limitations: ["note"], nextOffset: null });
  });
});

describe("searching", () => {
  const long = result([line(1, "a".repeat(30)), line(2, "b a b")]);

  test("a search for a stops at 20 matches with the next offset, and resumes there", () => {
    const first = searchDocument(long, "a");
    expect(first.matches.length).toBe(20);
    expect([first.truncated, first.nextOffset]).toEqual([true, 20]);
    const rest = searchDocument(long, "A", { offset: 20, limit: 100 });
    expect(rest.matches.map((m) => m.offset)).toEqual([...Array.from({ length: 10 }, (_, i) => 20 + i), 32]);
    expect(rest.matches.at(-1)!.locator).toEqual({ kind: "line", line: 2 });
    expect([rest.truncated, rest.nextOffset]).toEqual([false, null]);
  });

  test("snippets reach 100 characters each side within their block, matched case-insensitively", () => {
    const text = `${"x".repeat(150)}Ёлка${"y".repeat(150)}`;
    const [m] = searchDocument(result([line(1, "ёлка"), line(2, text)]), "ЁЛКА", { offset: 1 }).matches;
    expect(m.match).toBe("Ёлка");
    expect(m.text).toBe(`${"x".repeat(100)}Ёлка${"y".repeat(100)}`);
    expect(m.offset).toBe(4 + 150);
  });

  test("regular-expression characters are literal", () => {
    expect(searchDocument(result([line(1, "a.b axb (x) [y]")]), "a.b").matches.map((m) => m.match)).toEqual(["a.b"]);
    expect(searchDocument(result([line(1, "(x) [y] \\z")]), "[y] \\").matches.length).toBe(1);
  });

  test("maxChars stops a search that has a match, or cuts the only snippet from the match", () => {
    const text = `${"p".repeat(150)}needle${"q".repeat(150)}needle`;
    const one = searchDocument(result([line(1, text)]), "needle", { maxChars: 10 });
    expect(one.matches.map((m) => m.text)).toEqual(["needleqqqq"]);
    expect([one.truncated, one.nextOffset]).toEqual([true, 1]);
  });

  test("formula cells carry formula and cached", () => {
    const cell: Block = {
      locator: { kind: "cell", sheet: "S", cell: "A1", hidden: 0 },
      text: "Formula (not evaluated): =SUM(B1)\nCached result: unavailable",
      value: "",
      formula: true,
      cached: null,
    };
    expect(searchDocument(result([cell]), "sum").matches[0]).toMatchObject({ formula: true, cached: null });
  });

  test.each(["", "   ", "q".repeat(257), 5])("query %j is refused", (query) => {
    expect(() => searchDocument(doc, query as string)).toThrow(
      "query must be a non-empty literal string of at most 256 characters.",
    );
  });
});
