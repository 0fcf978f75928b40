// "Лимиты задачи" beside the composer: the budget dialog in its mode for
// the chat's next tasks. The chosen budget is kept in the chat's
// preferences, where the next run's Start takes it from.
import { useState } from "react";
import { BudgetDialog } from "../budget";
import { BUDGET_TEXTS } from "../budget/form";
import { presetBudget, type ExecutionBudget } from "../execution-budget";
import { readChatPreferences, writeChatPreferences } from "../sessions/preferences";
import { splitModelId } from "../../models/providers";

export interface NextTaskLimitsProps {
  account: string;
  // The chat whose preferences hold the budget (a side chat names its main chat).
  chatId: string;
}

// The budget the chat's next task starts with: the chosen one, else the
// usual preset for the chat's connection.
export function nextTaskBudget(account: string, chatId: string): ExecutionBudget {
  const prefs = readChatPreferences(account, chatId);
  const gigachat = prefs.modelId !== null && splitModelId(prefs.modelId).provider === "gigachat";
  return prefs.executionBudget ?? presetBudget("normal-v2", gigachat);
}

export function NextTaskLimits({ account, chatId }: NextTaskLimitsProps) {
  const [open, setOpen] = useState(false);
  const prefs = readChatPreferences(account, chatId);
  const gigachat = prefs.modelId !== null && splitModelId(prefs.modelId).provider === "gigachat";
  const budget = nextTaskBudget(account, chatId);
  return (
    <>
      <button type="button" className="next-task-limits" title={BUDGET_TEXTS.nextTasks} onClick={() => setOpen(true)}>
        {BUDGET_TEXTS.title}
      </button>
      {open ? (
        <BudgetDialog
          mode="next"
          budget={budget}
          gigachat={gigachat}
          roubles={budget.spendRub !== undefined}
          onSave={async (chosen) => writeChatPreferences(account, chatId, { executionBudget: chosen })}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}
