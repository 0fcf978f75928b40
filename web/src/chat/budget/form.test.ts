// @vitest-environment node
import { describe, expect, test } from "vitest";
import { presetBudget } from "../execution-budget";
import { BUDGET_TEXTS, budgetOfForm, presetForm } from "./form";

const plain = { gigachat: false, roubles: false };

describe("budget form", () => {
  test.each([
    ["normal-v2", false, { tokens: "4000000", requests: "64", attempts: "192", minutes: "60" }],
    ["normal-v2", true, { tokens: "4000000", requests: "64", attempts: "768", minutes: "60" }],
    ["long-v2", false, { tokens: "32000000", requests: "256", attempts: "768", minutes: "480" }],
    ["long-v2", true, { tokens: "32000000", requests: "256", attempts: "3072", minutes: "480" }],
  ] as const)("the %s preset (GigaChat %s) fills the fields and saves as that preset", (profile, gigachat, fields) => {
    const form = presetForm(profile, gigachat);
    expect(form).toMatchObject(fields);
    expect(budgetOfForm(form, { gigachat, roubles: false })).toEqual({ budget: presetBudget(profile, gigachat) });
  });

  test("a changed field makes a custom budget", () => {
    const result = budgetOfForm({ ...presetForm("normal-v2", false), minutes: "90" }, plain);
    expect(result).toMatchObject({ budget: { profile: "custom-v1", activeMs: 90 * 60_000, modelRequests: 64 } });
  });

  test.each([
    [{ requests: "0" }, plain, BUDGET_TEXTS.invalid],
    [{ tokens: "1.5" }, plain, BUDGET_TEXTS.invalid],
    [{ minutes: "" }, plain, BUDGET_TEXTS.invalid],
    [{ minutes: "43201" }, plain, BUDGET_TEXTS.invalid],
    [{ spend: "100" }, plain, BUDGET_TEXTS.noRoubles],
    [{ spend: "-5" }, { gigachat: false, roubles: true }, BUDGET_TEXTS.invalid],
  ])("%j is refused", (change, context, error) => {
    expect(budgetOfForm({ ...presetForm("normal-v2", false), ...change }, context)).toEqual({ error });
  });

  test("continuing a stopped task: every reached limit must grow", () => {
    const previous = { ...presetBudget("normal-v2"), spendRub: 50 };
    const context = { gigachat: false, roubles: true, previous };
    const form = { ...presetForm("normal-v2", false), spend: "50" };
    const grown = { ...form, minutes: "61", requests: "65", spend: "60" };
    expect(budgetOfForm(form, { ...context, reached: ["time"] })).toEqual({ error: BUDGET_TEXTS.mustGrow });
    expect(budgetOfForm({ ...form, minutes: "61" }, { ...context, reached: ["time", "requests"] })).toEqual({ error: BUDGET_TEXTS.mustGrow });
    expect(budgetOfForm(grown, { ...context, reached: ["time", "requests", "cost"] })).toMatchObject({ budget: { spendRub: 60 } });
    expect(budgetOfForm({ ...form, tokens: "4000001" }, { ...context, reached: ["tokens"] })).toMatchObject({ budget: { totalTokens: 4_000_001 } });
    // A new task's limits need not grow.
    expect(budgetOfForm(form, { ...context, previous: undefined, reached: ["time"] })).toMatchObject({ budget: { profile: "custom-v1" } });
  });
});
