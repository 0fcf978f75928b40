// @vitest-environment node
import { describe, expect, test } from "vitest";
import { sha256Hex } from "./bytes";
import { ORIGINAL_TEXTS, checkOriginal } from "./original";

const bytes = new TextEncoder().encode("содержимое книги").buffer;

function picked(name: string, size = bytes.byteLength) {
  let read = 0;
  return {
    file: { name, size, bytes: async () => (read++, bytes) },
    reads: () => read,
  };
}

describe("choosing an attachment's original", () => {
  test("the right file passes; names compare after NFC; the fingerprint compares in lower case", async () => {
    const fingerprint = (await sha256Hex(bytes)).toUpperCase();
    const decomposed = "Отчёт.xlsx".normalize("NFD");
    const result = await checkOriginal(picked(decomposed).file, { name: "Отчёт.xlsx".normalize("NFC"), documentFingerprint: fingerprint });
    expect(result).toEqual({ bytes });
  });

  test.each([
    ["a file over 16 MiB, before reading it", picked("a.xlsx", 16 * 1024 * 1024 + 1), "a.xlsx", undefined, ORIGINAL_TEXTS.tooLarge],
    ["another name", picked("b.xlsx"), "a.xlsx", undefined, ORIGINAL_TEXTS.otherName],
    ["other content", picked("a.xlsx"), "a.xlsx", "0".repeat(64), ORIGINAL_TEXTS.otherContent],
  ])("refuses %s", async (_case, file, name, fingerprint, error) => {
    expect(await checkOriginal(file.file, { name, documentFingerprint: fingerprint })).toEqual({ error });
    if (error !== ORIGINAL_TEXTS.otherContent) expect(file.reads()).toBe(0);
  });

  test("without a fingerprint any content of the same name passes", async () => {
    expect(await checkOriginal(picked("a.xlsx").file, { name: "a.xlsx" })).toEqual({ bytes });
  });
});
