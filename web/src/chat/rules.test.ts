// @vitest-environment node
import { describe, expect, test } from "vitest";
import { checkBudget, presetBudget } from "./execution-budget";
import { PERMISSION_MODES, permissionModeOf } from "./permission-modes";

describe("permission modes", () => {
  test.each([
    ["auto", "auto"],
    ["manual", "manual"],
    ["acceptEdits", "acceptEdits"],
    ["plan", "plan"],
    ["bypass", "bypass"],
    ["default", "manual"],
    ["full", "bypass"],
    ["Manual", null],
    ["", null],
    [3, null],
    [null, null],
  ])("%j reads as %j", (stored, mode) => {
    expect(permissionModeOf(stored)).toBe(mode);
  });

  test("the table lists five modes with auto recommended", () => {
    expect(PERMISSION_MODES.map((m) => m.id)).toEqual(["auto", "manual", "acceptEdits", "plan", "bypass"]);
    expect(PERMISSION_MODES[0].badge).toBe("Рекомендуется");
  });
});

describe("execution budget check", () => {
  const HOUR = 3_600_000;
  test.each([
    ["a preset as stored", { version: 2, profile: "normal-v2" }, presetBudget("normal-v2")],
    ["a version 1 profile reads as its preset", { version: 1, profile: "long-v1" }, presetBudget("long-v2")],
    [
      "a changed limit makes it custom, the rest from the preset",
      { version: 2, profile: "normal-v2", modelRequests: 10 },
      { ...presetBudget("normal-v2"), profile: "custom-v1", modelRequests: 10 },
    ],
    [
      "upper bounds pass",
      { version: 2, profile: "custom-v1", modelRequests: 1_000_000, httpAttempts: 1, activeMs: 720 * HOUR, totalTokens: 1e9, spendRub: 1e9 },
      { version: 2, profile: "custom-v1", modelRequests: 1_000_000, httpAttempts: 1, activeMs: 720 * HOUR, totalTokens: 1e9, spendRub: 1e9 },
    ],
    ["requests above the range", { version: 2, profile: "normal-v2", modelRequests: 1_000_001 }, null],
    ["zero tokens", { version: 2, profile: "normal-v2", totalTokens: 0 }, null],
    ["a fraction of a request", { version: 2, profile: "normal-v2", modelRequests: 1.5 }, null],
    ["time beyond 720 hours", { version: 2, profile: "normal-v2", activeMs: 720 * HOUR + 1 }, null],
    ["no roubles", { version: 2, profile: "normal-v2", spendRub: 0 }, null],
    ["an unknown profile", { version: 2, profile: "huge" }, null],
    ["an unknown version", { version: 3, profile: "normal-v2" }, null],
    ["not a record", "normal-v2", null],
  ])("%s", (_name, stored, budget) => {
    expect(checkBudget(stored)).toEqual(budget);
  });

  test("GigaChat has four times the HTTP attempts", () => {
    expect(checkBudget({ version: 2, profile: "long-v2" }, true)?.httpAttempts).toBe(768 * 4);
  });
});
