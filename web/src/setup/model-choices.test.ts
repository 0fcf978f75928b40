// @vitest-environment node
import { afterEach, describe, expect, test } from "vitest";
import {
  defaultModelChoice,
  gatherModelChoices,
  modelPageLead,
  registerModelChoiceSource,
  type ModelChoice,
} from "./model-choices";

const local: ModelChoice = { id: "local:ollama", kind: "local", title: "Ollama" };
const lmstudio: ModelChoice = { id: "local:lmstudio", kind: "local", title: "LM Studio" };
const coder: ModelChoice = { id: "qwen-coder:7b", kind: "recommended", title: "Qwen Coder" };

const removers: (() => void)[] = [];
afterEach(() => removers.splice(0).forEach((remove) => remove()));

describe("model page", () => {
  test.each([
    ["local providers first", [coder, local, lmstudio], "local:ollama"],
    ["else the first recommendation", [coder], "qwen-coder:7b"],
    ["else later", [], "later"],
  ])("default: %s", (_name, choices, expected) => {
    expect(defaultModelChoice(choices)).toBe(expected);
  });

  test.each([
    [[local], [], "Linux", "На компьютере уже есть модели — можно начать с них."],
    [[coder], ["code"], "Linux", "Подобрали под этот компьютер с Linux и ваши задачи. Работает без интернета."],
    [[coder], [], null, "Подобрали под этот компьютер. Работает без интернета."],
    [[], ["code"], "Linux", "Модели работают на этом компьютере, без интернета."],
  ])("lead for %j, uses %j, platform %j", (choices, uses, platform, lead) => {
    expect(modelPageLead(choices, uses, platform)).toBe(lead);
  });

  test("sources are gathered local first, a failing source giving nothing", async () => {
    removers.push(registerModelChoiceSource("library", async () => [coder]));
    removers.push(registerModelChoiceSource("broken", async () => Promise.reject(new Error("offline"))));
    removers.push(registerModelChoiceSource("local", async () => [local]));
    const choices = await gatherModelChoices({ uses: ["code"] }, new AbortController().signal);
    expect(choices.map((c) => c.id)).toEqual(["local:ollama", "qwen-coder:7b"]);
    expect(defaultModelChoice(choices)).toBe("local:ollama");
  });
});
