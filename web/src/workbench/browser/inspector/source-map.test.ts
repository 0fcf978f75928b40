// @vitest-environment node
import { transformSync } from "esbuild";
import { describe, expect, test } from "vitest";
import { decodeSegment, inlineSourceMap, originalPosition, sourceMapReference } from "./source-map";

// A component as a developer writes it, compiled the way a development
// server compiles it. esbuild's own development metadata (fileName,
// lineNumber, columnNumber) checks the place of the element call.
const original = `import { useState } from "react";

export function Greeting({ name }: { name: string }) {
  const [count, setCount] = useState(0);
  return (
    <button className="greeting" onClick={() => setCount(count + 1)}>
      Hello, {name}! {count}
    </button>
  );
}
`;

function compile(sourcemap: "external" | "inline") {
  return transformSync(original, {
    loader: "tsx",
    jsx: "automatic",
    jsxDev: true,
    format: "esm",
    sourcefile: "src/Greeting.tsx",
    sourcemap,
  });
}

/** 1-based line and column of the first `token` on the line that contains `context`. */
function placeOf(code: string, context: string, token: string): [number, number] {
  const lines = code.split("\n");
  const index = lines.findIndex((line) => line.includes(context));
  expect(index, `"${context}" in the compiled code`).toBeGreaterThanOrEqual(0);
  return [index + 1, lines[index].indexOf(token, lines[index].indexOf(context)) + 1];
}

describe("original places through a map esbuild writes", () => {
  const external = compile("external");
  const inline = compile("inline");
  const inlineMap = inlineSourceMap(sourceMapReference(inline.code) ?? "");

  test("the compiled code still carries the metadata the table relies on", () => {
    expect(external.code).toContain('fileName: "src/Greeting.tsx"');
    expect(external.code).toMatch(/lineNumber: 6,\s+columnNumber: 5/);
  });

  test.each([
    // [what, context line in the compiled code, token, original line, column]
    ["the first import", 'import { useState } from "react"', "import", 1, 1],
    ["an imported name", 'import { useState } from "react"', "useState", 1, 10],
    ["the function name", "function Greeting(", "Greeting", 3, 17],
    ["a call on its line", "const [count, setCount] = useState(0)", "useState", 4, 29],
    ["a destructured name", "const [count, setCount] = useState(0)", "setCount", 4, 17],
    ["the element call, where esbuild's metadata puts it", 'jsxDEV("button"', 'jsxDEV("button"', 6, 5],
  ])("%s", (_, context, token, line, column) => {
    const [generatedLine, generatedColumn] = placeOf(external.code, context, token);
    const expected = { file: "src/Greeting.tsx", line, column };
    expect(originalPosition(JSON.parse(external.map), generatedLine, generatedColumn)).toEqual(expected);
    expect(originalPosition(inlineMap, generatedLine, generatedColumn)).toEqual(expected);
  });

  test("a column inside a token takes the last segment at or before it", () => {
    const [line, column] = placeOf(external.code, "function Greeting(", "Greeting");
    expect(originalPosition(JSON.parse(external.map), line, column + 4)).toEqual({
      file: "src/Greeting.tsx",
      line: 3,
      column: 17,
    });
  });
});

describe("segment choice and malformed maps", () => {
  // Line 1: segments at generated columns 4 and 10 (source columns 0 and 6
  // of line 1); line 2: one segment at column 0 (line 3, column 2);
  // line 3: a one-field segment only.
  const map = { version: 3, sources: ["a.ts", "b.ts"], sourceRoot: "webpack://app/", mappings: "IAAA,MAAM;AAEJ;E" };

  test.each([
    ["before the line's first segment: the first segment", 1, 1, { file: "webpack://app/a.ts", line: 1, column: 1 }],
    ["at a segment", 1, 5, { file: "webpack://app/a.ts", line: 1, column: 1 }],
    ["between segments", 1, 9, { file: "webpack://app/a.ts", line: 1, column: 1 }],
    ["at the second segment", 1, 11, { file: "webpack://app/a.ts", line: 1, column: 7 }],
    ["past the last segment", 1, 400, { file: "webpack://app/a.ts", line: 1, column: 7 }],
    ["running sums over earlier lines", 2, 1, { file: "webpack://app/a.ts", line: 3, column: 3 }],
    ["a one-field segment keeps the running place", 3, 5, { file: "webpack://app/a.ts", line: 3, column: 3 }],
    ["line 0", 0, 1, null],
    ["a line past the map", 4, 1, null],
  ])("%s", (_, line, column, expected) => {
    expect(originalPosition(map, line, column)).toEqual(expected);
  });

  test.each([
    ["not an object", "mappings"],
    ["null", null],
    ["mappings not text", { sources: ["a.ts"], mappings: 5 }],
    ["no sources list", { sources: "a.ts", mappings: "AAAA" }],
    ["a character outside Base64", { sources: ["a.ts"], mappings: "AA!A" }],
    ["an unfinished number", { sources: ["a.ts"], mappings: "AAg" }],
    ["a source index past the list", { sources: ["a.ts"], mappings: "ACAA" }],
    ["a source name that is not text", { sources: [null], mappings: "AAAA" }],
    ["an empty line", { sources: ["a.ts"], mappings: ";" }],
    ["a getter that throws", { get mappings(): string { throw new Error("hostile"); }, sources: [] }],
  ])("%s gives no place", (_, value) => {
    expect(originalPosition(value, 1, 1)).toBeNull();
  });

  test.each([
    ["A", [0]],
    ["C", [1]],
    ["D", [-1]],
    ["gB", [16]],
    ["hB", [-16]],
    ["AAgBC", [0, 0, 16, 1]],
    ["+/A", [511]],
    ["g", null],
    ["?", null],
    ["ggggggggA", null],
  ])("segment %s decodes to %j", (segment, expected) => {
    expect(decodeSegment(segment)).toEqual(expected);
  });
});

describe("source-mapping comments", () => {
  test.each([
    ["code\n//# sourceMappingURL=a.js.map\n", "a.js.map"],
    ["//# sourceMappingURL=old.map\ncode\n//@ sourceMappingURL=new.map", "new.map"],
    ["/*# sourceMappingURL=style.css.map */", "style.css.map"],
    ["code without a map", null],
  ])("%j → %s", (script, expected) => {
    expect(sourceMapReference(script)).toBe(expected);
  });

  test("inline maps: Base64 as UTF-8, URL-encoded text, and unreadable ones", () => {
    const map = { version: 3, sources: ["src/Привет.tsx"], mappings: "AAAA" };
    const base64 = Buffer.from(JSON.stringify(map), "utf8").toString("base64");
    expect(inlineSourceMap(`data:application/json;charset=utf-8;base64,${base64}`)).toEqual(map);
    expect(inlineSourceMap(`data:application/json,${encodeURIComponent(JSON.stringify(map))}`)).toEqual(map);
    for (const broken of ["data:application/json;base64,@@@", "data:application/json,%E0%A4%A", "data:nothing", "a.js.map"]) {
      expect(inlineSourceMap(broken)).toBeNull();
    }
  });
});
