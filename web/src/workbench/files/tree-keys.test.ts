// @vitest-environment node
import { describe, expect, test } from "vitest";
import { revealRow, rowWindow } from "./row-window";
import { treeRows, type Listing } from "./tree";
import { treeKeyMove } from "./tree-keys";

describe("the drawn rows of a long list", () => {
  test.each([
    // scrollTop, view height, row height, count, overscan → start, end
    [0, 100, 20, 2000, 2, 0, 7],
    [1000, 100, 20, 2000, 2, 48, 57],
    [1010, 100, 20, 2000, 0, 50, 56],
    [39_900, 100, 20, 2000, 3, 1992, 2000],
    [0, 100, 20, 3, 12, 0, 3],
    [500, 100, 20, 0, 12, 0, 0],
    [-40, 100, 20, 2000, 0, 0, 5],
  ])("scrolled to %d in a %dpx view of %dpx rows (%d, overscan %d): rows %d to %d", (scrollTop, view, row, count, overscan, start, end) => {
    expect(rowWindow(scrollTop, view, row, count, overscan)).toEqual({ start, end });
  });

  test.each([
    // index, scrollTop, view height, row height → scrollTop
    [10, 0, 100, 20, 120],
    [3, 0, 100, 20, 0],
    [3, 200, 100, 20, 60],
    [14, 200, 100, 20, 200],
    [15, 200, 100, 20, 220],
  ])("row %d from %d in a %dpx view of %dpx rows scrolls to %d", (index, scrollTop, view, row, expected) => {
    expect(revealRow(index, scrollTop, view, row)).toBe(expected);
  });
});

describe("the tree keys", () => {
  const entries = (folder: string, names: string[]) =>
    names.map((name) => ({ name: name.replace(/\/$/, ""), path: `${folder === "" ? "" : `${folder}/`}${name.replace(/\/$/, "")}`, dir: name.endsWith("/") }));
  const listings = new Map<string, Listing>([
    ["", { state: "ready", entries: entries("", ["a/", "b/", "c/", "z.txt"]) }],
    ["a", { state: "ready", entries: entries("a", ["x/", "y.md"]) }],
    ["a/x", { state: "loading" }],
    ["c", { state: "ready", entries: [] }],
  ]);
  // a, a/x, (loading), a/y.md, b, c, (empty), z.txt
  const rows = treeRows(listings, new Set(["", "a", "a/x", "c"]));
  const at = (path: string) => rows.findIndex((row) => row.kind === "entry" && row.entry.path === path);
  const shown = (move: ReturnType<typeof treeKeyMove>) => {
    if (!move) return null;
    if (move.kind === "toggle") return `toggle ${move.path}`;
    const row = rows[move.index];
    return row.kind === "entry" ? row.entry.path : `status ${row.folder}`;
  };

  test.each([
    ["a", "ArrowDown", "a/x"],
    ["a/x", "ArrowDown", "a/y.md"],
    ["a/y.md", "ArrowUp", "a/x"],
    ["a", "ArrowUp", null],
    ["z.txt", "ArrowDown", null],
    ["c", "ArrowDown", "z.txt"],
    ["b", "Home", "a"],
    ["a", "Home", null],
    ["b", "End", "z.txt"],
    ["a", "PageDown", "a/y.md"],
    ["a/y.md", "PageDown", "c"],
    ["c", "PageDown", "z.txt"],
    ["z.txt", "PageUp", "c"],
    ["a/x", "PageUp", "a"],
    ["b", "ArrowRight", "toggle b"],
    ["a", "ArrowRight", "a/x"],
    ["a/x", "ArrowRight", null],
    ["c", "ArrowRight", null],
    ["z.txt", "ArrowRight", null],
    ["a", "ArrowLeft", "toggle a"],
    ["a/y.md", "ArrowLeft", "a"],
    ["a/x", "ArrowLeft", "toggle a/x"],
    ["b", "ArrowLeft", null],
    ["a", "Enter", null],
    ["a", " ", null],
  ])("%s, %j → %s", (from, key, expected) => {
    expect(shown(treeKeyMove(rows, at(from), key, 3))).toBe(expected);
  });

  test("a status row takes no key", () => {
    const loading = rows.findIndex((row) => row.kind === "status");
    expect(treeKeyMove(rows, loading, "ArrowDown", 3)).toBeNull();
  });
});
