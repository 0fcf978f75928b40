// @vitest-environment node
import { describe, expect, test } from "vitest";
import { changePreview, NO_PREVIEW, PREVIEW_JSON_BYTES, previewText, shortLine } from "./preview";

const numbered = (n: number, tag = "line") => Array.from({ length: n }, (_, k) => `${tag} ${k + 1}`);

describe("the line diff of a small change", () => {
  test("two changes far apart keep three lines of context each, with a gap between", () => {
    const before = numbered(20).join("\n") + "\n";
    const lines = numbered(20);
    lines[4] = "line five";
    lines.splice(15, 1);
    const after = lines.join("\n") + "\n";
    const preview = changePreview("a.txt", before, after, false)!;
    expect(preview).toEqual({
      path: "a.txt",
      isNew: false,
      added: 1,
      removed: 2,
      more: 0,
      truncated: false,
      lines: [
        { type: "removed", text: "line 5", oldNo: 5 },
        { type: "added", text: "line five", newNo: 5 },
        { type: "same", text: "line 6", oldNo: 6, newNo: 6 },
        { type: "same", text: "line 7", oldNo: 7, newNo: 7 },
        { type: "same", text: "line 8", oldNo: 8, newNo: 8 },
        { type: "gap", count: 4 },
        { type: "same", text: "line 13", oldNo: 13, newNo: 13 },
        { type: "same", text: "line 14", oldNo: 14, newNo: 14 },
        { type: "same", text: "line 15", oldNo: 15, newNo: 15 },
        { type: "removed", text: "line 16", oldNo: 16 },
      ],
    });
    expect(previewText(preview)).toBe(
      [
        "Diff (предпросмотр, +1/-2):",
        "- 5: line 5",
        "+ 5: line five",
        "  6: line 6",
        "  7: line 7",
        "  8: line 8",
        "… 4 строк без изменений",
        "  13: line 13",
        "  14: line 14",
        "  15: line 15",
        "- 16: line 16",
      ].join("\n"),
    );
  });

  test("a changed trailing newline is noted", () => {
    const preview = changePreview("a", "x\ny", "x\ny\n", false)!;
    expect(preview.newlineChanged).toBe(true);
    expect(previewText(preview).split("\n").at(-1)).toBe("Изменён завершающий перевод строки.");
  });

  test("above 4,000,000 line pairs the middle is not aligned: all old lines go, all new come", () => {
    const before = [...numbered(1000, "old"), "shared", ...numbered(1001, "old2")].join("\n");
    const after = [...numbered(1000, "new"), "shared", ...numbered(1001, "new2")].join("\n");
    const preview = changePreview("a", before, after, false)!;
    expect(preview.removed).toBe(2002);
    expect(preview.added).toBe(2002);
    expect(preview.lines.some((line) => line.type === "same")).toBe(false);
    expect(preview.lines).toHaveLength(38);
    expect(preview.more).toBe(4004 - 38);
    // Below the limit the shared line is found.
    const small = changePreview("a", [...numbered(5, "old"), "shared", ...numbered(5, "old2")].join("\n"), [...numbered(5, "new"), "shared", ...numbered(5, "new2")].join("\n"), false)!;
    expect(small.lines.some((line) => line.type === "same" && line.text === "shared")).toBe(true);
  });
});

describe("bounds", () => {
  test("a change of more than 128 KiB is sampled: first and last lines of each side", () => {
    const added = numbered(3000, "a".repeat(45));
    const preview = changePreview("a", "old\n", added.join("\n") + "\n", false)!;
    expect(preview.removed).toBe(1);
    expect(preview.added).toBe(3000);
    expect(preview.lines[0]).toEqual({ type: "removed", text: "old", oldNo: 1 });
    expect(preview.lines).toHaveLength(38);
    expect(preview.lines[19]).toMatchObject({ type: "added", newNo: 19 });
    expect(preview.lines[20]).toMatchObject({ type: "added", newNo: 2983 });
    expect(preview.more).toBe(3000 - 37);
  });

  test("row texts stop at 125 UTF-8 bytes without splitting a character", () => {
    const cut = shortLine("я".repeat(100));
    expect(cut).toEqual({ text: "я".repeat(62) + "…", cut: true });
    expect(shortLine("x".repeat(125))).toEqual({ text: "x".repeat(125), cut: false });
  });

  test("rows go from the middle until the JSON fits 8 KiB", () => {
    const noisy = (tag: string) => Array.from({ length: 30 }, (_, k) => `${tag}${k}` + "\u0001".repeat(120));
    const preview = changePreview("a", noisy("o").join("\n"), noisy("n").join("\n"), false)!;
    expect(new TextEncoder().encode(JSON.stringify(preview)).length).toBeLessThanOrEqual(PREVIEW_JSON_BYTES);
    expect(preview.truncated).toBe(true);
    expect(preview.lines.length + preview.more).toBe(60);
    expect(preview.lines[0]).toMatchObject({ type: "removed", oldNo: 1 });
    expect(preview.lines.at(-1)).toMatchObject({ type: "added", newNo: 30 });
    expect(previewText(preview)).toContain(`Пропущено ${preview.more} строк diff. Предпросмотр сокращён.`);
  });

  test("a path too long for 8 KiB gives no preview", () => {
    const preview = changePreview("p".repeat(9000), "a", "b", false);
    expect(preview).toBeNull();
    expect(previewText(preview)).toBe(NO_PREVIEW);
  });
});
