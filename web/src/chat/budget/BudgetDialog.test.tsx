// The dialog end to end in the DOM: a stopped task is refused until its
// reached limit grows, the long preset raises it (GigaChat's attempts ×4),
// and a failed save says so and keeps the dialog open.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";
import { presetBudget, type ExecutionBudget } from "../execution-budget";
import { BudgetDialog } from "./BudgetDialog";
import { BUDGET_TEXTS } from "./form";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

test("continuing a task: refused until the reached limit grows, then saved, a failed save reported", async () => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const saved: ExecutionBudget[] = [];
  let fail = true;
  let closed = 0;
  const onSave = async (budget: ExecutionBudget) => {
    if (fail) throw new Error("disk");
    saved.push(budget);
  };
  const button = (label: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label)!;
  const click = (label: string) => act(async () => button(label).click());
  const alertText = () => host.querySelector("[role=alert]")?.textContent ?? null;
  try {
    await act(async () =>
      root.render(
        <BudgetDialog mode="continue" budget={presetBudget("normal-v2", true)} gigachat roubles={false} reached={["time"]} onSave={onSave} onClose={() => closed++} />,
      ),
    );
    expect(host.querySelector("h2")?.textContent).toBe("Лимиты задачи");
    expect(Array.from(host.querySelectorAll("label"), (l) => l.textContent)).not.toContain(BUDGET_TEXTS.spend);
    await click("Продолжить задачу");
    expect(alertText()).toBe(BUDGET_TEXTS.mustGrow);
    await click("Длительная задача");
    expect(Array.from(host.querySelectorAll("input"), (i) => i.value)).toEqual(["32000000", "256", "3072", "480"]);
    await click("Продолжить задачу");
    expect(alertText()).toBe("Не удалось сохранить лимиты.");
    expect(closed).toBe(0);
    fail = false;
    await click("Продолжить задачу");
    expect(saved).toEqual([presetBudget("long-v2", true)]);
    expect(closed).toBe(1);
  } finally {
    await act(async () => root.unmount());
    host.remove();
  }
});
