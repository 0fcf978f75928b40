// @vitest-environment node
import { describe, expect, test } from "vitest";
import { cutByOutputLimit, raisedOutputLimit } from "./output-limit";

describe("the raised output limit of a retry", () => {
  test.each([
    ["a local model without a limit of its own: twice its default budget, within half the window", undefined, { provider: "kavorent", contextWindow: 8_192 }, 4_096],
    ["a cloud model: twice the previous limit", 10_000, { provider: "api", contextWindow: 128_000 }, 20_000],
    ["never above the declared maximum output", 10_000, { provider: "api", contextWindow: 128_000, maxOutput: 16_384 }, 16_384],
    ["never below the previous limit, even when the cap is lower", 40_000, { provider: "api", contextWindow: 32_000 }, 40_000],
    ["an unknown window counts as 32,000", undefined, { provider: "gigachat" }, 16_000],
    ["the model's own limit from the settings when the reply had none", undefined, { provider: "api", contextWindow: 128_000, outputLimit: 3_000 }, 6_000],
  ])("%s", (_name, previous, model, raised) => {
    expect(raisedOutputLimit(previous, model)).toBe(raised);
  });

  test.each([
    [{ code: "generation_limit" }, true],
    [{ code: "response_limit" }, false],
    [new Error("generation_limit"), false],
    [null, false],
  ])("%j is a cut by the output limit: %s", (error, cut) => {
    expect(cutByOutputLimit(error)).toBe(cut);
  });
});
