// @vitest-environment node
import { afterEach, describe, expect, test } from "vitest";
import { chooseViewer, fileExtension, pictureType, registerViewer, registeredViewers, resetViewers, sizeLabel } from "./registry";
import type { ViewerSpec } from "./types";

afterEach(() => resetViewers());

const load = async () => ({ default: () => null });

describe("viewer choice by name", () => {
  test.each([
    ["README.MD", false, "markdown"],
    ["docs/guide.markdown", false, "markdown"],
    [".env", false, "code"],
    [".env.local", false, "code"],
    ["archive.zip", false, "unsupported"],
    ["Отчёт.PDF", false, "pdf"],
    ["slides.pptx", false, "presentation"],
    ["book.xlsm", false, "office"],
    ["data.tsv", false, "office"],
    ["photo.JPEG", false, "image"],
    ["logo.svg", false, "svg"],
    ["notes.txt", false, "code"],
    ["notes.txt", true, null],
    ["Makefile", false, "code"],
    ["dir.v2/Makefile", false, "code"],
    ["archive.zip", true, "unsupported"],
  ])("%s (binary %s) → %s", (name, binary, id) => {
    expect(chooseViewer(name, binary)?.id ?? null).toBe(id);
  });

  test.each([
    ["a/b/c.TS", "ts"],
    [".gitignore", ""],
    ["dir.d/file", ""],
    ["name.", ""],
    ["C:\\work\\report.Docx", "docx"],
  ])("the extension of %s is %j", (path, ext) => {
    expect(fileExtension(path)).toBe(ext);
  });

  test("a viewer added with an existing id replaces it; equal priorities keep registration order", () => {
    const before = registeredViewers().map((v) => v.id);
    expect(before.slice(0, 6)).toEqual(["pdf", "docx", "presentation", "office", "unsupported", "image"]);
    expect(before.slice(6)).toEqual(["svg", "markdown", "code"]);
    const extra: ViewerSpec = { id: "markdown", label: "MD", source: "text", editable: false, priority: 40, matches: ["md"], load };
    registerViewer(extra);
    expect(registeredViewers().map((v) => v.id)).toEqual(["markdown", "pdf", "docx", "presentation", "office", "unsupported", "image", "svg", "code"]);
    expect(chooseViewer("a.md")?.label).toBe("MD");
    registerViewer({ ...extra, priority: 30, label: "MD2" });
    const ids = registeredViewers().map((v) => v.id);
    expect(ids.filter((id) => id === "markdown")).toHaveLength(1);
    // Among the priority-30 viewers it keeps its first registration's place.
    expect(ids).toEqual(["pdf", "docx", "presentation", "office", "unsupported", "image", "markdown", "svg", "code"]);
  });
});

describe("sizes and picture types", () => {
  test.each([
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1024, "1 КБ"],
    [1536, "2 КБ"],
    [1024 * 1024 - 1, "1024 КБ"],
    [1024 * 1024, "1.0 МБ"],
    [17 * 1024 * 1024 + 100_000, "17.1 МБ"],
  ])("%i bytes read %s", (size, label) => {
    expect(sizeLabel(size)).toBe(label);
  });

  test.each([
    ["a.PNG", "image/png"],
    ["a.jpg", "image/jpeg"],
    ["a.ico", "image/x-icon"],
    ["a.svg", "image/svg+xml"],
    ["a.pdf", "application/pdf"],
    ["a.tiff", "application/octet-stream"],
    [".png", "application/octet-stream"],
  ])("%s is typed %s", (name, type) => {
    expect(pictureType(name)).toBe(type);
  });
});
