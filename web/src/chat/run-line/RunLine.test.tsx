// The line under a run in the DOM: the check of an action whose outcome is
// unknown with each of its answers and failures, and what the line offers
// for a run with an execution record and for a background run.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, test } from "vitest";
import { presetBudget } from "../execution-budget";
import type { RunAction } from "./actions";
import type { RunRecord } from "./line";
import { RunLine } from "./RunLine";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let cleanup: (() => void) | null = null;
afterEach(() => cleanup?.());

async function render(run: RunRecord, action: RunAction, historyCheck?: string, streaming = false) {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  await act(async () =>
    root.render(
      <RunLine run={run} streaming={streaming} budget={presetBudget("normal-v2")} gigachat={false} action={action} onResume={async () => {}} historyCheck={historyCheck ? <p>{historyCheck}</p> : undefined} />,
    ),
  );
  const click = (label: string) => act(async () => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label)!.click());
  const buttons = () => Array.from(host.querySelectorAll("button"), (b) => b.textContent);
  return { host, click, buttons };
}

const UNKNOWN: RunRecord = { runId: "r-1", state: "blocked", unknownEffect: { label: "project_write_file", operationId: "op-7" } };
const refused = (code: string) => Object.assign(new Error(`Kernel: ${code}`), { code });

describe("checking an action of unknown outcome", () => {
  test.each([
    ["a confirmed change", async () => ({ outcome: "applied" }), "Изменение подтверждено. Можно продолжить сохранённую задачу."],
    ["a confirmed absence", async () => ({ outcome: "not_applied" }), "Отсутствие изменения подтверждено. Можно продолжить сохранённую задачу."],
    ["an outcome still unknown", async () => ({ outcome: "unknown" }), "Результат по-прежнему неизвестен. Исходное действие не повторялось."],
    ["a failed check", async () => Promise.reject(new Error("socket closed")), "Не удалось проверить состояние."],
    ["a refusal the engine explains", async () => Promise.reject(refused("owner_changed")), "Владелец сервиса сменился. Обновите чат; прежний процесс не может изменять задачи."],
  ])("%s", async (_name, answer, text) => {
    const sent: unknown[][] = [];
    const { host, click } = await render(UNKNOWN, (command, fields) => {
      sent.push([command, fields]);
      return answer();
    });
    expect(host.textContent).toContain("Неизвестно, выполнилось ли последнее действие: project_write_file");
    expect(host.textContent).toContain("Если проверить нельзя, остановите задачу или начните отдельную. Проверка не повторяет исходное действие.");
    await click("Проверить результат");
    expect(sent).toEqual([["ReconcileEffect", { operationId: "op-7" }]]);
    expect(host.textContent).toContain(text);
  });
});

describe("a run paused after its check", () => {
  // The check's answer, then the run it paused: the line tells the answer
  // once, in the words of the check, never the engine's reason code.
  test.each([
    ["changed", "Изменение подтверждено. Можно продолжить сохранённую задачу."],
    ["absent", "Отсутствие изменения подтверждено. Можно продолжить сохранённую задачу."],
  ])("found %s", async (outcome, text) => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement("div");
    const root = createRoot(host);
    cleanup = () => act(() => root.unmount());
    const line = (run: RunRecord) => (
      <RunLine run={run} budget={presetBudget("normal-v2")} gigachat={false} action={async () => ({ outcome })} onResume={async () => {}} />
    );
    await act(async () => root.render(line(UNKNOWN)));
    await act(async () => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "Проверить результат")!.click());
    await act(async () => root.render(line({ runId: "r-1", state: "paused", interruption: { reason: "reconciled", outcome } })));
    expect(host.textContent!.split(text)).toHaveLength(2);
    expect(host.textContent).not.toContain("reconciled");
  });
});

describe("what the line offers", () => {
  test("a background run with an execution record: cost, both dialogs, details with the history check", async () => {
    const run: RunRecord = {
      runId: "r-1",
      state: "completed",
      executor: "background-v1",
      execution: { executor: "background-v1", requests: { work: 4 }, activeMs: 30_000, usage: { outputTokens: 1200, costRub: 0.000000002, costRequests: 4 } },
    };
    const { host, buttons } = await render(run, async () => null, "Сверка истории Reziv");
    expect(host.querySelector(".run-line__cost")?.textContent).toBe("< 0.00000001 ₽");
    expect(buttons()).toEqual(["Хранение результатов", "Фоновые процессы"]);
    const details = host.querySelector("details")!;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")?.textContent).toBe("Подробности работы");
    expect(details.textContent).toContain("Запросы к модели");
    expect(details.textContent).toContain("Сверка истории Reziv");
  });

  test("a foreground run without a record: storage only, no cost, no details", async () => {
    const { host, buttons } = await render({ runId: "r-2", state: "completed", execution: { executor: null } }, async () => null);
    expect(buttons()).toEqual(["Хранение результатов"]);
    expect(host.querySelector(".run-line__cost")).toBeNull();
    expect(host.querySelector("details")).toBeNull();
  });

  test.each([
    ["a pause on its way", { state: "stopping" }, "Останавливаем работу"],
    ["not the pause the continuation left behind", { state: "paused", interruption: { reason: "budget", limit: "activeMs" } }, null],
  ])("while the reply streams, the line tells %s", async (_name, record, text) => {
    const { host } = await render({ runId: "r-4", ...record }, async () => null, undefined, true);
    expect(host.querySelector(".run-line__state")?.textContent ?? null).toBe(text);
  });

  test("a run paused at its limit offers both ways on; the dialog opens on «Изменить лимит»", async () => {
    const { host, click, buttons } = await render({ runId: "r-3", state: "paused", interruption: { reason: "budget", limit: "activeMs" } }, async () => null);
    expect(host.textContent).toContain("Достигнут выбранный лимит времени.");
    expect(buttons().slice(0, 2)).toEqual(["Продолжить", "Изменить лимит"]);
    await click("Изменить лимит");
    expect(host.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("Лимиты задачи");
  });
});

describe("the run line's dialogs", () => {
  test("close by their button, by Escape and by a click on the backdrop, not by a click inside", async () => {
    const background: RunRecord = { runId: "r-3", state: "completed", executor: "background-v1" };
    const action: RunAction = async (command) => (command === "Jobs" ? { jobs: [] } : {});
    const { host, click } = await render(background, action);
    const open = () => click("Фоновые процессы");
    const dialog = () => host.ownerDocument.querySelector<HTMLElement>("[role=dialog]");
    const ways: [string, () => void][] = [
      ["button", () => Array.from(dialog()!.querySelectorAll("button")).find((b) => b.textContent === "Закрыть")!.click()],
      ["Escape", () => dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
      ["backdrop", () => dialog()!.parentElement!.click()],
    ];
    for (const [way, close] of ways) {
      await open();
      expect(dialog(), way).not.toBeNull();
      await act(async () => dialog()!.querySelector("h2")!.click());
      expect(dialog(), `${way}: a click inside keeps it`).not.toBeNull();
      await act(async () => close());
      expect(dialog(), way).toBeNull();
    }
  });
});
