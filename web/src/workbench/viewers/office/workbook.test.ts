// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { Block, ExtractionResult } from "../../reader/types";
import { buildWorkbook, cellKey, columnLetters, parseAddress } from "./workbook";

describe("column letters", () => {
  test.each([
    [1, "A"],
    [26, "Z"],
    [27, "AA"],
    [52, "AZ"],
    [53, "BA"],
    [702, "ZZ"],
    [703, "AAA"],
    [16384, "XFD"],
  ])("%s → %s", (n, letters) => {
    expect(columnLetters(n)).toBe(letters);
    expect(parseAddress(`${letters}1`)).toEqual({ row: 1, column: n });
  });

  test.each(["A0", "1A", "A", "$A$1", "A1:B2", "R1C1", "A01", ""])("%j is not an A1 address", (address) => {
    expect(parseAddress(address)).toBeNull();
  });
});

const cell = (sheet: string, address: string, value: string, extra: Partial<Block> = {}, hidden = 0): Block => ({
  locator: { kind: "cell", sheet, cell: address, hidden },
  text: value,
  value,
  ...extra,
});

const book = (sheets: { name: string; hidden: number }[], blocks: Block[]): ExtractionResult => ({
  name: "book.xlsx",
  format: "xlsx",
  status: "ok",
  fingerprint: null,
  blocks,
  metadata: { sheets: sheets.map((s) => ({ ...s, range: "" })), cells: blocks.length, totalSheets: sheets.length },
  limitations: [],
});

describe("the workbook model", () => {
  test("visible sheets keep the metadata's order, sheets only in blocks follow, hidden ones are left out", () => {
    const model = buildWorkbook(
      book(
        [
          { name: "Second", hidden: 0 },
          { name: "Secret", hidden: 1 },
          { name: "Empty", hidden: 0 },
          { name: "VeryHidden", hidden: 2 },
        ],
        [
          cell("Extra", "A1", "from blocks"),
          cell("Second", "C7", "x"),
          cell("Second", "AA2", "wide"),
          cell("Secret", "A1", "hidden sheet"),
          cell("VeryHidden", "B2", "very hidden", {}, 2),
          cell("Other", "A1", "hidden cell", {}, 1),
        ],
      ),
    );
    expect(model.map((s) => [s.name, s.rows, s.columns])).toEqual([
      ["Second", 7, 27],
      ["Empty", 0, 0],
      ["Extra", 1, 1],
    ]);
  });

  test("only A1-style locators give cells", () => {
    const [sheet] = buildWorkbook(
      book(
        [{ name: "S", hidden: 0 }],
        [cell("S", "B3", "kept"), cell("S", "R1C1", "no"), cell("S", "A0", "no"), cell("S", "Z99999999999", "no")],
      ),
    );
    expect([...sheet.cells.keys()]).toEqual([cellKey(3, 2)]);
    expect([sheet.rows, sheet.columns]).toEqual([3, 2]);
  });

  test("a formula cell shows its cached result and keeps the full text as its title", () => {
    const text = "Formula (not evaluated): =A1*2\nCached result (not recalculated): 84";
    const [sheet] = buildWorkbook(
      book(
        [{ name: "S", hidden: 0 }],
        [cell("S", "A1", "42"), { ...cell("S", "A2", ""), text, value: "84", formula: true, cached: "84" },
          { ...cell("S", "A3", ""), text: "Formula (not evaluated): =X\nCached result: unavailable", formula: true, cached: null, value: "" }],
      ),
    );
    expect(sheet.cells.get(cellKey(2, 1))).toEqual({ value: "84", text, formula: true });
    expect(sheet.cells.get(cellKey(3, 1))?.value).toBe("");
    expect(sheet.cells.get(cellKey(1, 1))).toEqual({ value: "42", text: "42", formula: false });
  });

  test("a result without sheet metadata (stored cells) still has its sheets", () => {
    const result = { ...book([], [cell("Лист1", "A1", "1"), cell("Лист1", "B2", "2")]), metadata: {} };
    expect(buildWorkbook(result).map((s) => [s.name, s.rows, s.columns])).toEqual([["Лист1", 2, 2]]);
  });
});
