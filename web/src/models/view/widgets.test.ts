// @vitest-environment node
// The measurements a finished step leaves for the next load estimate, and
// the menu's context label.
import { describe, expect, test } from "vitest";
import { phaseSampleOf } from "./LoadProgress";
import { contextLabel } from "./ModelMenu";

describe("load progress samples", () => {
  test.each<[string, Record<string, unknown>, Record<string, number>]>([
    ["Ollama's nanoseconds", { load_duration: 2_500_000_000, prompt_eval_count: 640, prompt_eval_duration: 800_000_000 }, { loadMs: 2500, promptTokens: 640, promptMs: 800 }],
    ["the runtime's timings", { timings: { prompt_n: 128, prompt_ms: 400.5 } }, { promptTokens: 128, promptMs: 400.5 }],
    ["nothing measured", { done: true }, {}],
  ])("%s", (_name, answer, expected) => expect(phaseSampleOf(answer)).toEqual(expected));
});

describe("context label", () => {
  test.each([
    [131_072, "128K"],
    [128_000, "128K"],
    [4_096, "4K"],
    [32_000, "32K"],
    [500, "500"],
  ])("%d tokens read %s", (tokens, label) => expect(contextLabel(tokens)).toBe(label));
});
