// @vitest-environment node
import { describe, expect, test } from "vitest";
import { recommend } from "../models/library/recommend";
import type { LibraryState, PurposeId, Variant } from "../models/library/types";
import { recommendedChoices, type SetupRecommender } from "./recommended-models";

const GB = 1e9;

function variant(id: string, purpose: PurposeId, gb: number, more: Partial<Variant> = {}): Variant {
  const [family, tag] = id.split(":");
  return {
    family,
    name: family.toUpperCase(),
    vendor: "Acme",
    purpose,
    capabilities: [],
    note: "",
    tags: [tag],
    updatedDays: 400,
    pulls: 10_000,
    specialized: false,
    fromServer: true,
    id,
    tag,
    sizeBytes: gb * GB,
    parameters: null,
    quantization: null,
    required: null,
    fit: "comfortable",
    installed: false,
    download: null,
    ...more,
  };
}

// The variants of each purpose that fit reach 10 GB, so their middle is
// 5 GB. Scores are the library's (closeness to 5 GB, its points for
// freshness and pulls) and the setup's own points.
const CATALOGUE: Variant[] = [
  variant("big:10b", "general", 10),
  // Code: 4.4 GB scores 0.94; 6.5 GB 0.85, with the library's 0.06 for 120
  // days 0.91, and only with the setup's 0.08 more ahead: 0.99.
  variant("coder-max:20b", "code", 10),
  variant("stale-coder:7b", "code", 6.5, { updatedDays: 121 }),
  variant("coder:4b", "code", 4.4),
  variant("fresh-coder:7b", "code", 6.5, { updatedDays: 120 }),
  // Reasoning: 5 GB scores 1 + 0.02 for its pulls; 3.8 GB 0.88 + 0.07
  // for a million pulls + the setup's 0.05: 1.00.
  variant("thinker-max:32b", "reasoning", 10),
  variant("thinker:5b", "reasoning", 5, { updatedDays: null, pulls: 999_999 }),
  variant("popular:4b", "reasoning", 3.8, { pulls: 1_000_000, updatedDays: 500 }),
  // Vision: the only one that fits, only just (the scale is its own).
  variant("eyes:6b", "vision", 6, { fit: "tight", parameters: "6.1B" }),
  variant("eyes-max:30b", "vision", 30, { fit: "too_big" }),
  variant("medic:5b", "vision", 5, { specialized: true }),
  variant("embed:1b", "embedding", 0.5),
  variant("unsized:7b", "code", 5, { sizeBytes: null }),
];

// A library whose own recommendation is `general`, in that order.
function library(variants: Variant[], general: string[]): SetupRecommender["library"] & { asked: [number, number][] } {
  const asked: [number, number][] = [];
  return {
    asked,
    state: () => ({ variants, machine: { totalBytes: 16 * GB, os: null, distribution: null } }) as LibraryState,
    recommend: (preference, count) => {
      asked.push([preference, count]);
      return general.map((id) => variants.find((v) => v.id === id)!).slice(0, count);
    },
  };
}

const ids = (uses: string[], general: string[], variants = CATALOGUE) =>
  recommendedChoices({ library: library(variants, general), recommendAmong: recommend }, uses).map((c) => [c.id, c.detail ?? ""]);

describe("the setup's recommended models", () => {
  test.each([
    ["no uses: the general ones, the first the best choice", [], ["big:10b", "coder:4b", "thinker:5b", "eyes:6b"],
      [["big:10b", "Лучший выбор"], ["coder:4b", ""], ["thinker:5b", ""]]],
    ["general uses add no pick of their own", ["texts", "study", "documents"], ["thinker:5b", "big:10b"],
      [["thinker:5b", "Лучший выбор"], ["big:10b", ""]]],
    ["code: the fresh one within 120 days wins; general ones fill up", ["code"], ["big:10b", "fresh-coder:7b", "coder:4b"],
      [["fresh-coder:7b", "Для кода"], ["big:10b", ""], ["coder:4b", ""]]],
    ["purposes in the order code, reasoning, vision, whatever the uses' order", ["images", "research", "code"], ["big:10b"],
      [["fresh-coder:7b", "Для кода"], ["thinker:5b", "Для анализа"], ["eyes:6b", "Для картинок · 6.1B · впритык по памяти"]]],
    ["a family already picked is not offered again", ["research"], ["thinker:5b", "popular:4b", "big:10b"],
      [["thinker:5b", "Для анализа"], ["popular:4b", ""], ["big:10b", ""]]],
  ])("%s", (_name, uses, general, expected) => {
    expect(ids(uses, general)).toEqual(expected);
  });

  test.each([
    // 0.98 against 1.00: the setup's points for a million pulls decide.
    ["one pull short of a million", { pulls: 999_999 }, "popular:4b"],
    ["a million pulls", { pulls: 1_000_000 }, "thinker:5b"],
    ["a built-in family counts as a million", { pulls: null, fromServer: false }, "thinker:5b"],
  ])("reasoning: %s", (_name, thinker, expected) => {
    // At 5.4 GB the thinker scores 0.96 before the points for its pulls.
    const variants = CATALOGUE.map((v) => (v.id === "thinker:5b" ? { ...v, ...thinker, sizeBytes: 5.4 * GB } : v));
    expect(ids(["research"], [], variants)[0][0]).toBe(expected);
  });

  test("nothing is offered without knowing what fits this computer", () => {
    const unknown = CATALOGUE.map((v) => ({ ...v, fit: "unknown" as const }));
    expect(ids(["code"], ["big:10b"], unknown)).toEqual([]);
  });

  test("a choice carries its size, title and family for the page", () => {
    const lib = library(CATALOGUE, ["big:10b"]);
    const [code, general] = recommendedChoices({ library: lib, recommendAmong: recommend }, ["code"]);
    expect(code).toEqual({
      id: "fresh-coder:7b",
      kind: "recommended",
      title: "FRESH-CODER 7b",
      detail: "Для кода",
      sizeBytes: 6.5 * GB,
      family: "fresh-coder",
    });
    expect(general.id).toBe("big:10b");
    expect(lib.asked).toEqual([[0.5, 4]]);
  });
});
