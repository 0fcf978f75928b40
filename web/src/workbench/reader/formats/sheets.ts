// Workbooks through SheetJS: raw values, cell text and formulas only; no
// HTML, styles, number formats, macros, embedded files or dependencies.
// SheetJS runs only here, inside the per-document worker.
import * as XLSX from "xlsx";
import { Collector, ReaderFailure } from "../collector";
import { LIMITS, type SheetInfo } from "../types";
import { checkedPackage, refuseEncryptedOle, isOle } from "./office";
import { decodeText } from "./text";

const OPTIONS: XLSX.ParsingOptions = {
  cellFormula: true,
  cellHTML: false,
  cellNF: false,
  cellStyles: false,
  cellText: true,
  cellDates: false,
  sheetRows: LIMITS.sheetRows + 1,
  bookVBA: false,
  bookFiles: false,
  bookDeps: false,
  bookProps: false,
  WTF: false,
};

function workbookOf(bytes: Uint8Array, format: string): XLSX.WorkBook {
  switch (format) {
    case "xlsx":
    case "xlsm":
      refuseEncryptedOle(bytes, "Password-protected Excel documents cannot be read.");
      checkedPackage(bytes, ["xl/workbook.xml", "[Content_Types].xml"], "ZIP package is not an XLSX workbook.");
      return XLSX.read(bytes, { ...OPTIONS, type: "array" });
    case "ods":
      checkedPackage(bytes, ["content.xml"], "ZIP package is not an ODS workbook.");
      return XLSX.read(bytes, { ...OPTIONS, type: "array" });
    case "xls": {
      const biff = bytes.length >= 8 && bytes[0] === 9 && [0, 2, 4, 8].includes(bytes[1]);
      if (!isOle(bytes) && !biff) throw new ReaderFailure("corrupt", "File does not have an XLS workbook signature.");
      return XLSX.read(bytes, { ...OPTIONS, type: "array" });
    }
    default: {
      const text = decodeText(bytes);
      return XLSX.read(text, { ...OPTIONS, type: "string", raw: true, FS: format === "tsv" ? "\t" : "," });
    }
  }
}

type Cell = XLSX.CellObject & { t: string };

export function readSheets(bytes: Uint8Array, format: string, c: Collector) {
  const book = workbookOf(bytes, format);
  const names = book.SheetNames;
  if (names.some((n) => n.length > 256)) {
    throw new ReaderFailure("resource_limit", "Workbook sheet names exceed the reader metadata limit.");
  }
  if (names.length > LIMITS.sheets) c.note(`Only the first ${LIMITS.sheets} sheets were read.`);
  const sheets: SheetInfo[] = [];
  let cells = 0;
  let formulas = false;
  sheetLoop: for (let i = 0; i < Math.min(names.length, LIMITS.sheets); i++) {
    if (c.full || cells >= LIMITS.cells) {
      c.note("Extracted cell or text limit reached; remaining sheets were not read.");
      break;
    }
    const name = names[i];
    const sheet = book.Sheets[name];
    if (!sheet) {
      c.note("A workbook sheet could not be read.");
      continue;
    }
    const range = sheet["!ref"] ?? "";
    const hidden = book.Workbook?.Sheets?.[i]?.Hidden ?? 0;
    sheets.push({ name, hidden, range });
    const full = (sheet as { "!fullref"?: string })["!fullref"];
    if (full && range && XLSX.utils.decode_range(full).e.r > XLSX.utils.decode_range(range).e.r) {
      c.note(`Sheet ${name} exceeds the ${LIMITS.sheetRows} row limit.`);
    }
    const addresses = Object.keys(sheet)
      .filter((k) => k[0] !== "!")
      .map((k) => ({ k, at: XLSX.utils.decode_cell(k) }))
      .sort((a, b) => a.at.r - b.at.r || a.at.c - b.at.c);
    for (const { k, at } of addresses) {
      if (at.r >= LIMITS.sheetRows) {
        c.note(`Sheet ${name} exceeds the row limit.`);
        break;
      }
      if (cells >= LIMITS.cells || c.full) {
        c.note("Extracted cell or text limit reached; remaining cells were not read.");
        break sheetLoop;
      }
      const cell = sheet[k] as Cell;
      const hasValue = cell.v !== undefined && cell.v !== null && cell.t !== "z";
      if (!hasValue && !cell.f) continue;
      const value = hasValue ? String(cell.w ?? cell.v) : "";
      const address = XLSX.utils.encode_cell(at);
      const locator = { kind: "cell" as const, sheet: name, cell: address, hidden };
      if (cell.f) {
        formulas = true;
        const cached = hasValue ? value : null;
        const text =
          `Formula (not evaluated): =${cell.f}\n` +
          (cached === null ? "Cached result: unavailable" : `Cached result (not recalculated): ${cached}`);
        c.add(locator, text, { value: value.slice(0, LIMITS.blockChars), formula: true, cached });
      } else {
        c.add(locator, value, { value: value.slice(0, LIMITS.blockChars) });
      }
      cells++;
    }
  }
  if (formulas) c.inform("Formulas were not evaluated. Cached formula results may be stale or missing.");
  c.inform("Cell values only: macros are not executed, hyperlinks/external data are not followed, and charts/images are not read.");
  return { sheets, cells, totalSheets: names.length };
}
