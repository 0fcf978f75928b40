// @vitest-environment node
// The worker side without a worker: the Office ZIP check on planted faults,
// and the statuses, sentences and blocks of each non-PDF format.
import { describe, expect, test } from "vitest";
import { documentFixtures, docxEntries, workbook, zip } from "../../../test/fixtures/documents/fixtures";
import { failure, statusOfError } from "./collector";
import { extractInWorker } from "./extract";
import { checkOfficeZip, OfficeZipError } from "./zip-check";

const fixture = (name: string) => documentFixtures[name]();

function patched(bytes: Uint8Array, at: (b: Uint8Array, v: DataView) => void): Uint8Array {
  const copy = bytes.slice();
  at(copy, new DataView(copy.buffer));
  return copy;
}

const eocdOf = (b: Uint8Array) => b.length - 22;
const plain = () => zip(docxEntries(["x"]));

function zipFault(bytes: Uint8Array): [string, string] | "ok" {
  try {
    checkOfficeZip(bytes);
    return "ok";
  } catch (e) {
    expect(e).toBeInstanceOf(OfficeZipError);
    return [(e as OfficeZipError).status, (e as OfficeZipError).message];
  }
}

describe("the Office ZIP check", () => {
  test.each<[string, () => Uint8Array, [string, string] | "ok"]>([
    ["a sound package", plain, "ok"],
    ["an encrypted entry", () => fixture("encrypted-entry.docx"), ["encrypted", "Encrypted Office packages cannot be read."]],
    ["a duplicate name", () => fixture("duplicate-name.docx"), ["corrupt", "Office package has duplicate ZIP entries."]],
    ["the ZIP64 count marker", () => fixture("zip64.docx"), ["resource_limit", "ZIP64 Office packages are not supported by the bounded reader."]],
    ["no end record", () => plain().subarray(0, 200), ["corrupt", "Office package has no valid ZIP directory."]],
    [
      "a comment length that does not reach the end",
      () => patched(plain(), (b, v) => v.setUint16(eocdOf(b) + 20, 5, true)),
      ["corrupt", "Office package has no valid ZIP directory."],
    ],
    [
      "a second disk",
      () => patched(plain(), (b, v) => v.setUint16(eocdOf(b) + 4, 1, true)),
      ["corrupt", "Multi-volume Office packages are unsupported."],
    ],
    [
      "a per-disk count unlike the total",
      () => patched(plain(), (b, v) => v.setUint16(eocdOf(b) + 8, 2, true)),
      ["corrupt", "Multi-volume Office packages are unsupported."],
    ],
    [
      "a directory reaching past its record",
      () => patched(plain(), (b, v) => v.setUint32(eocdOf(b) + 12, v.getUint32(eocdOf(b) + 12, true) + 1, true)),
      ["corrupt", "Office ZIP directory is outside the package."],
    ],
    [
      "a directory longer than its entries",
      () => {
        const b = zip([...docxEntries(["x"])]);
        // Move the directory start back by one byte: the walk then meets a
        // byte of payload instead of an entry signature.
        return patched(b, (c, v) => {
          v.setUint32(eocdOf(c) + 16, v.getUint32(eocdOf(c) + 16, true) - 1, true);
          v.setUint32(eocdOf(c) + 12, v.getUint32(eocdOf(c) + 12, true) + 1, true);
        });
      },
      ["corrupt", "Office ZIP directory contains a malformed entry."],
    ],
    [
      "one entry fewer than the directory holds",
      () => patched(plain(), (b, v) => {
        v.setUint16(eocdOf(b) + 8, 2, true);
        v.setUint16(eocdOf(b) + 10, 2, true);
      }),
      ["corrupt", "Office ZIP directory length does not match its entries."],
    ],
    [
      "an encrypted local header only",
      () => patched(plain(), (_b, v) => v.setUint16(6, v.getUint16(6, true) | 1, true)),
      ["encrypted", "Encrypted Office entries cannot be read."],
    ],
    [
      "an entry name that is not UTF-8",
      () => zip([{ name: "word/\u00ff", data: "x" }]).map((byte, i, all) => (i === all.length - 22 - 46 - 7 + 46 + 5 ? 0xff : byte)),
      ["corrupt", "Office package entry name is not valid UTF-8."],
    ],
    [
      "an entry declared larger than 32 MiB",
      () => patched(plain(), (b, v) => v.setUint32(v.getUint32(eocdOf(b) + 16, true) + 24, 32 * 1024 * 1024 + 1, true)),
      ["resource_limit", "Expanded Office package exceeds the reader size limit."],
    ],
    [
      "a payload running into the directory",
      () => patched(plain(), (b, v) => v.setUint32(v.getUint32(eocdOf(b) + 16, true) + 20, 1 << 20, true)),
      ["corrupt", "Office ZIP payload is outside the package."],
    ],
    [
      "a local offset pointing into the directory",
      () => patched(plain(), (b, v) => v.setUint32(v.getUint32(eocdOf(b) + 16, true) + 42, v.getUint32(eocdOf(b) + 16, true), true)),
      ["corrupt", "Office ZIP entry is outside the package."],
    ],
    [
      "more than 2,048 entries",
      () => zip(Array.from({ length: 2049 }, (_, i) => ({ name: `f${i}`, data: "" }))),
      ["resource_limit", "Office package contains too many ZIP entries."],
    ],
  ])("%s", (_what, make, expected) => {
    expect(zipFault(make())).toEqual(expected);
  });

  test("a sound package reports its entries, expanded size and names", () => {
    const info = checkOfficeZip(zip([{ name: "a.xml", data: "1234" }, { name: "b/c.xml", data: "56", deflate: true }]));
    expect(info.entries).toBe(2);
    expect(info.expandedBytes).toBe(6);
    expect([...info.names]).toEqual(["a.xml", "b/c.xml"]);
  });
});

describe("formats other than PDF", () => {
  test.each<[string, string, string]>([
    ["encrypted-entry.docx", "encrypted", "Encrypted Office packages cannot be read."],
    ["encrypted-package.docx", "encrypted", "Password-protected Word documents cannot be read."],
    ["duplicate-name.docx", "corrupt", "Office package has duplicate ZIP entries."],
    ["zip64.docx", "resource_limit", "ZIP64 Office packages are not supported by the bounded reader."],
    ["invalid-utf8.txt", "corrupt", "Text document must be valid UTF-8, or UTF-16 with a byte-order mark."],
    ["nul.txt", "corrupt", "Text document contains binary data."],
    ["legacy.doc", "unsupported_format", "Legacy DOC is unsupported; save it as DOCX or a text-based PDF."],
    ["legacy.ppt", "unsupported_format", "Legacy PPT is unsupported; save it as PPTX."],
  ])("%s is %s", async (name, status, sentence) => {
    const r = await extractInWorker(fixture(name), name);
    expect({ status: r.status, blocks: r.blocks, limitations: r.limitations }).toEqual({ status, blocks: [], limitations: [sentence] });
  });

  test.each([
    ["notes.rtf", "Unsupported document format: rtf."],
    ["README", "Unsupported document format: (no extension)."],
    [".profile", "Unsupported document format: (no extension)."],
    ["legacy.ppt.pptx", "Legacy PPT is unsupported; save it as PPTX."],
  ])("%s gives its unsupported sentence", async (name, sentence) => {
    const bytes = name.endsWith(".pptx") ? fixture("legacy.ppt") : new Uint8Array([1]);
    const r = await extractInWorker(bytes, name);
    expect([r.status, r.limitations]).toEqual(["unsupported_format", [sentence]]);
  });

  test.each(["utf16le.txt", "utf16be.txt"])("%s decodes by its byte-order mark, lines without CR", async (name) => {
    const r = await extractInWorker(fixture(name), name);
    expect(r.status).toBe("ok");
    expect(r.blocks).toEqual([
      { locator: { kind: "line", line: 1 }, text: "Привет, reader" },
      { locator: { kind: "line", line: 2 }, text: "second line" },
    ]);
  });

  test("DOCX paragraphs are numbered blocks with the paragraph note", async () => {
    const r = await extractInWorker(fixture("plain.docx"), "Plain.DOCX");
    expect(r.format).toBe("docx");
    expect(r.status).toBe("ok");
    expect(r.blocks.map((b) => [b.locator, b.text])).toEqual([
      [{ kind: "paragraph", paragraph: 1 }, "First paragraph about budgets."],
      [{ kind: "paragraph", paragraph: 2 }, "Second paragraph."],
    ]);
    expect(r.metadata).toEqual({ paragraphs: 2, paragraphCountComplete: true });
    expect(r.limitations).toEqual([
      "Word references are extracted paragraph numbers, not page numbers; formatting and image contents are not read.",
    ]);
  });

  test("a ZIP without the Word parts is not a DOCX", async () => {
    const r = await extractInWorker(zip([{ name: "word/document.xml", data: "<x/>" }]), "a.docx");
    expect([r.status, r.limitations]).toEqual(["corrupt", ["ZIP package is not a DOCX document."]]);
  });

  test("PPTX slides come in slide order with entities decoded, breaks kept, and notes after their slide", async () => {
    const r = await extractInWorker(fixture("deck.pptx"), "deck.pptx");
    expect(r.status).toBe("ok");
    expect(r.blocks).toEqual([
      { locator: { kind: "slide", slide: 1 }, text: "Title & more\nline one\nline two" },
      { locator: { kind: "notes", slide: 1 }, text: "Speaker note" },
      { locator: { kind: "slide", slide: 2 }, text: "Second slide" },
    ]);
    expect(r.metadata).toEqual({ slides: 2 });
  });

  test("a workbook of 130 sheets reads 128, with cells, formulas and the notes", async () => {
    const r = await extractInWorker(fixture("130-sheets.xlsx"), "book.xlsx");
    expect(r.status).toBe("partial");
    expect(r.limitations).toEqual([
      "Only the first 128 sheets were read.",
      "Formulas were not evaluated. Cached formula results may be stale or missing.",
      "Cell values only: macros are not executed, hyperlinks/external data are not followed, and charts/images are not read.",
    ]);
    const meta = r.metadata as { sheets: { name: string }[]; totalSheets: number; cells: number };
    expect([meta.sheets.length, meta.totalSheets, meta.cells]).toEqual([128, 130, 128 * 2 + 1]);
    expect(r.blocks.slice(0, 3)).toEqual([
      { locator: { kind: "cell", sheet: "S1", cell: "A1", hidden: 0 }, text: "cell of 1", value: "cell of 1" },
      { locator: { kind: "cell", sheet: "S1", cell: "B1", hidden: 0 }, text: "1", value: "1" },
      {
        locator: { kind: "cell", sheet: "S1", cell: "C1", hidden: 0 },
        text: "Formula (not evaluated): =B1*2\nCached result (not recalculated): 2",
        value: "2",
        formula: true,
        cached: "2",
      },
    ]);
  });

  test("CSV and TSV are read as cells with their separators", async () => {
    const csv = await extractInWorker(new TextEncoder().encode("a,b\n1,2\n"), "t.csv");
    const tsv = await extractInWorker(new TextEncoder().encode("a\tb,c\n"), "t.tsv");
    expect(csv.blocks.map((b) => [b.locator.kind === "cell" && b.locator.cell, b.text])).toEqual([
      ["A1", "a"], ["B1", "b"], ["A2", "1"], ["B2", "2"],
    ]);
    expect(tsv.blocks.map((b) => b.text)).toEqual(["a", "b,c"]);
  });

  test("XLS needs an OLE or BIFF signature", async () => {
    const r = await extractInWorker(new TextEncoder().encode("not a workbook"), "old.xls");
    expect([r.status, r.limitations]).toEqual(["corrupt", ["File does not have an XLS workbook signature."]]);
    const ods = await extractInWorker(workbook(1, "ods"), "b.ods");
    expect(ods.status).toBe("ok");
  });

  test("long text is capped per block and overall, then stops with the lines sentence", async () => {
    const line = "x".repeat(70_000);
    const r = await extractInWorker(new TextEncoder().encode(Array(20).fill(line).join("\n")), "big.txt");
    expect(r.status).toBe("partial");
    expect(r.blocks.map((b) => b.text.length)).toEqual([...Array(15).fill(64_000), 40_000]);
    expect(r.limitations).toEqual([
      "Extracted text was capped; this result is not the complete document.",
      "Extracted text limit reached; remaining lines were not read.",
    ]);
  });

  test("blank lines are skipped but keep their numbers; an empty file has no text", async () => {
    const r = await extractInWorker(new TextEncoder().encode("a\n \n\nb"), "t.md");
    expect(r.blocks.map((b) => b.locator)).toEqual([{ kind: "line", line: 1 }, { kind: "line", line: 4 }]);
    const empty = await extractInWorker(new Uint8Array(0), "e.txt");
    expect([empty.status, empty.limitations]).toEqual(["no_extractable_text", []]);
  });
});

describe("failures become statuses", () => {
  test.each<[unknown, string]>([
    [Object.assign(new Error("x"), { name: "PasswordException" }), "encrypted"],
    [new Error("File is password-protected"), "encrypted"],
    [new Error("ENCRYPTED stream"), "encrypted"],
    [new Error("Unsupported crypto method"), "encrypted"],
    [new Error("unsupported RC4 key"), "encrypted"],
    [Object.assign(new Error("limit"), { status: "resource_limit" }), "resource_limit"],
    [new Error("Invalid PDF structure."), "corrupt"],
    ["a thrown string", "corrupt"],
  ])("%s is %s", (error, status) => {
    expect(statusOfError(error).status).toBe(status);
  });

  test("the message, cut to 1,000 characters, is the only limitation", () => {
    const r = failure("a.pdf", "pdf", "corrupt", "m".repeat(1500));
    expect([r.blocks, r.limitations.map((l) => l.length)]).toEqual([[], [1000]]);
  });
});
