// @vitest-environment node
import { describe, expect, test } from "vitest";
import { cleanInitialInput, newSessionId } from "./session";

describe("initial input", () => {
  test.each([
    ["npm run dev\r\n", "npm run dev "],
    ["a\n\n\r\nb", "a b"],
    ["echo\tx\u001b[31m\u007f", "echox[31m"],
    ["ls\r", "ls "],
    ["привет €", "привет €"],
  ])("%j is typed as %j and not run", (given, typed) => {
    expect(cleanInitialInput(given)).toBe(typed);
  });
});

describe("session ids", () => {
  test("every start gets its own id, also within one millisecond", () => {
    const first = newSessionId(1700000000000);
    const second = newSessionId(1700000000000);
    expect(first).toMatch(/^terminal-1700000000000-\d+$/);
    expect(second).not.toBe(first);
  });
});
