// @vitest-environment node
import { describe, expect, test } from "vitest";
import { formatReport } from "./report";

function errorWith(name: string, message: string, stack: string): Error {
  const error = new Error(message);
  error.name = name;
  error.stack = stack;
  return error;
}

const tenFrames = Array.from({ length: 10 }, (_, i) => `    at f${i} (app.js:${i}:1)`).join("\n");
const v8 = errorWith("TypeError", "x is undefined", `TypeError: x is undefined\n${tenFrames}`);
const webkit = errorWith("Error", "boom", "f0@app.js:1:1\nf1@app.js:2:1\n\n");
const componentStack = "\n    at Broken (app.js:1:1)\n    at ErrorBoundary (app.js:2:1)\n    at div\n    at AppRoot (app.js:3:1)";

describe("report format", () => {
  test.each([
    [{ kind: "window" } as const, v8, `[window] TypeError: x is undefined\n${tenFrames.split("\n").slice(0, 8).join("\n")}`],
    [{ kind: "promise" } as const, "plain text", "[promise] plain text"],
    [{ kind: "promise" } as const, { code: 1 }, '[promise] {"code":1}'],
    [{ kind: "window" } as const, webkit, "[window] Error: boom\nf0@app.js:1:1\nf1@app.js:2:1"],
    [
      { kind: "render", step: "workspace", componentStack } as const,
      webkit,
      "[render workspace\nat Broken (app.js:1:1)\nat ErrorBoundary (app.js:2:1)\nat div] Error: boom\nf0@app.js:1:1\nf1@app.js:2:1",
    ],
  ])("%j", (place, error, text) => {
    expect(formatReport(place, error)).toBe(text);
  });
});
