// @vitest-environment node
// The model page's texts built in code read in English whole.
import { expect, test } from "vitest";
import { hasCyrillic, translateText } from "../frame/i18n/translate";
import { LATER_CHOICE, modelPageLead, type ModelChoice } from "./model-choices";
import "./texts";

const recommended: ModelChoice = { id: "qwen3:8b", kind: "recommended", title: "qwen3 8b" };

test.each([
  ...["Linux", "macOS", "Windows", null].flatMap((platform) => [
    modelPageLead([recommended], ["code"], platform),
    modelPageLead([recommended], [], platform),
  ]),
  modelPageLead([], [], "Linux"),
  modelPageLead([{ id: LATER_CHOICE, kind: "local", title: "Ollama" }], [], "Linux"),
  "Для кода · 7.6B · впритык по памяти",
  "Лучший выбор · 8.2B",
  "Для анализа",
  "Для картинок · впритык по памяти",
  "Скачать · 5.2 ГБ",
])("%s", (text) => {
  const english = translateText(text);
  expect(hasCyrillic(english), english).toBe(false);
});
