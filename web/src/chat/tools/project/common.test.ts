// @vitest-environment node
import { describe, expect, test } from "vitest";
import { outsideText, PATH_NAMES, relativePath, similarNames, textArg } from "./common";

describe("paths are made relative to the working folder", () => {
  test.each<[string | undefined, string, string | null]>([
    [undefined, "/p/app", ""],
    ["  ", "/p/app", ""],
    ["./x", "/p/app", "x"],
    ["././src/a.ts", "/p/app", "src/a.ts"],
    ["/p/app/src/a.ts", "/p/app", "src/a.ts"],
    ["/p/app/src/a.ts", "/p/app/", "src/a.ts"],
    ["/p/app", "/p/app", ""],
    ["/p/apple/x", "/p/app", null],
    ["/etc/passwd", "/p/app", null],
    ["~/notes.txt", "/p/app", null],
    ["src/../a", "/p/app", "src/../a"],
  ])("%j in %s", (raw, folder, expected) => {
    const result = relativePath(raw, folder);
    if (expected === null) expect(result).toEqual({ ok: false, error: outsideText("/p/app") });
    else expect(result).toEqual({ ok: true, path: expected });
  });
});

describe("text arguments under the names models use", () => {
  test.each<[Record<string, unknown>, string | undefined]>([
    [{ path: "a.txt", file: "b.txt" }, "a.txt"],
    [{ path: "  ", file_path: "b.txt" }, "b.txt"],
    [{ relative_path: "c.txt" }, "c.txt"],
    [{ whatever: "only.txt", n: 3 }, "only.txt"],
    [{ one: "x", two: "y" }, undefined],
    [{}, undefined],
  ])("%j gives %j", (args, expected) => {
    expect(textArg(args, PATH_NAMES)).toBe(expected);
  });

  test("a string of another parameter never stands in for a missing one", () => {
    expect(textArg({ content: "hello" }, PATH_NAMES, [["content"]])).toBeUndefined();
  });
});

describe("names alike to a missing file", () => {
  const names = ["README.md", "readme.txt", "main.ts", "main_test.ts", "src-main.tsx", "other.js"].map((name) => ({ name, shown: `docs/${name}` }));

  test("the same name ranks first, then the same stem, then containment; at most three", () => {
    expect(similarNames("ReadMe.md", names)).toEqual(["docs/README.md", "docs/readme.txt"]);
    expect(similarNames("main.js", names)).toEqual(["docs/main.ts", "docs/main_test.ts", "docs/src-main.tsx"]);
  });

  test("short names never match by containment", () => {
    expect(similarNames("a.c", [{ name: "data.cfg", shown: "data.cfg" }])).toEqual([]);
  });
});
