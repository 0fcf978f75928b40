// "Лимиты задачи" beside the composer: the dialog for the chat's next tasks
// keeps the chosen budget in the chat's preferences, and shows it again.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test } from "vitest";
import { presetBudget } from "../execution-budget";
import { readChatPreferences, writeChatPreferences } from "../sessions/preferences";
import { NextTaskLimits, nextTaskBudget } from "./NextTaskLimits";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
});

const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement | undefined;
const field = (label: string) =>
  [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector("input") as HTMLInputElement;

function open(chatId = "chat-1") {
  const host = document.body.appendChild(document.createElement("div"));
  act(() => createRoot(host).render(<NextTaskLimits account="acc" chatId={chatId} />));
  act(() => button("Лимиты задачи")!.click());
  expect(document.querySelector('[role="dialog"]')?.textContent).toContain("Лимиты следующих задач");
}

test.each([
  ["a chat without a choice starts with the usual preset", null, presetBudget("normal-v2")],
  ["a GigaChat chat with four times the HTTP attempts", "gigachat:GigaChat-2", presetBudget("normal-v2", true)],
])("%s", (_name, modelId, budget) => {
  if (modelId) writeChatPreferences("acc", "chat-1", { modelId });
  expect(nextTaskBudget("acc", "chat-1")).toEqual(budget);
});

test("a preset saved in the dialog is the chat's next budget, shown when the dialog opens again", async () => {
  open();
  expect(field("Запросы к модели").value).toBe("64");
  act(() => button("Длительная задача")!.click());
  await act(async () => button("Сохранить")!.click());
  expect(document.querySelector('[role="dialog"]')).toBeNull();
  expect(readChatPreferences("acc", "chat-1").executionBudget).toEqual(presetBudget("long-v2"));
  // Another chat keeps its own.
  expect(readChatPreferences("acc", "chat-2").executionBudget).toBeNull();

  document.body.replaceChildren();
  open();
  expect(field("Запросы к модели").value).toBe("256");
  act(() => button("Отмена")!.click());
  expect(readChatPreferences("acc", "chat-1").executionBudget).toEqual(presetBudget("long-v2"));
});

test("a limit that is not a whole positive number is refused and nothing is kept", async () => {
  open();
  const requests = field("Запросы к модели");
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(requests, "0");
    requests.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => button("Сохранить")!.click());
  expect(document.querySelector('[role="alert"]')?.textContent).toBe("Введите целые положительные лимиты запросов, токенов и времени.");
  expect(readChatPreferences("acc", "chat-1").executionBudget).toBeNull();
});
