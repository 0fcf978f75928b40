// @vitest-environment node
import { describe, expect, test } from "vitest";
import { fileExtension, fileIcon, shownEntries, treeRows, type Listing } from "./tree";

describe("file names", () => {
  test.each([
    ["src/App.TSX", "tsx", "code"],
    ["a/b/config.yml", "yml", "code"],
    ["Makefile", "", "document"],
    [".env", "", "document"],
    [".eslintrc.json", "json", "code"],
    ["notes.md", "md", "document"],
    ["archive.tar.gz", "gz", "document"],
    ["dir.ts/readme", "", "document"],
    ["script.sh", "sh", "code"],
  ])("%s has extension %j and a %s icon", (name, extension, icon) => {
    expect(fileExtension(name)).toBe(extension);
    expect(fileIcon(name)).toBe(icon);
  });
});

describe("listings", () => {
  test("desktop clutter and malformed entries are left out, the order kept", () => {
    const answer = [
      { dir: true, name: "src", path: "app/src", size: null },
      { dir: false, name: ".DS_Store", path: "app/.DS_Store" },
      { dir: false, name: "Thumbs.db", path: "app/Thumbs.db" },
      { dir: false, name: "desktop.ini", path: "app/desktop.ini" },
      { dir: false, name: ".localized", path: "app/.localized" },
      { dir: false, name: "", path: "app/x" },
      null,
      { dir: false, name: "a.txt" },
      { dir: false, name: ".gitignore", path: "app/.gitignore" },
    ];
    expect(shownEntries(answer, "app")).toEqual([
      { name: "src", path: "app/src", dir: true },
      { name: "a.txt", path: "app/a.txt", dir: false },
      { name: ".gitignore", path: "app/.gitignore", dir: false },
    ]);
    expect(shownEntries("nope", "")).toEqual([]);
  });

  test("rows follow expanded folders and show each folder's state", () => {
    const listings = new Map<string, Listing>([
      ["", { state: "ready", entries: [{ name: "a", path: "a", dir: true }, { name: "b", path: "b", dir: true }, { name: "c", path: "c", dir: true }, { name: "d", path: "d", dir: true }, { name: "f.ts", path: "f.ts", dir: false }] }],
      ["a", { state: "ready", entries: [{ name: "x.md", path: "a/x.md", dir: false }] }],
      ["b", { state: "error", error: "Нет доступа" }],
      ["c", { state: "ready", entries: [] }],
      ["d", { state: "ready", entries: [{ name: "hidden-by-collapse", path: "d/h", dir: false }] }],
    ]);
    const rows = treeRows(listings, new Set(["", "a", "b", "c", "e"]));
    const shown = rows.map((row) => (row.kind === "entry" ? `${row.depth}:${row.entry.path}${row.expanded ? "/" : ""}` : `${row.depth}:${row.status}`));
    expect(shown).toEqual(["0:a/", "1:a/x.md", "0:b/", "1:error", "0:c/", "1:empty", "0:d", "0:f.ts"]);
    expect(treeRows(new Map(), new Set([""]))).toEqual([{ kind: "status", folder: "", depth: 0, status: "loading" }]);
  });
});
