// "Лимиты задачи": the presets, the limit fields and their errors. In
// "continue" mode it raises the limits of a task that stopped at one; in
// "next" mode it sets the limits of the chat's next tasks.
import { useState } from "react";
import type { ExecutionBudget } from "../execution-budget";
import "../composer/texts";
import { BUDGET_TEXTS, budgetOfForm, formOfBudget, presetForm, type BudgetForm, type ReachedLimit } from "./form";

export interface BudgetDialogProps {
  mode: "continue" | "next";
  budget: ExecutionBudget;
  gigachat: boolean;
  roubles: boolean;
  reached?: readonly ReachedLimit[];
  onSave(budget: ExecutionBudget): Promise<unknown>;
  onClose(): void;
}

const FIELDS: { key: keyof Omit<BudgetForm, "base">; label: string }[] = [
  { key: "tokens", label: BUDGET_TEXTS.tokens },
  { key: "requests", label: BUDGET_TEXTS.requests },
  { key: "attempts", label: BUDGET_TEXTS.attempts },
  { key: "minutes", label: BUDGET_TEXTS.minutes },
];

export function BudgetDialog(props: BudgetDialogProps) {
  const [form, setForm] = useState<BudgetForm>(() => formOfBudget(props.budget));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const fields = props.roubles || form.spend ? [...FIELDS, { key: "spend" as const, label: BUDGET_TEXTS.spend }] : FIELDS;

  const save = async () => {
    const result = budgetOfForm(form, {
      gigachat: props.gigachat,
      roubles: props.roubles,
      reached: props.mode === "continue" ? props.reached : undefined,
      previous: props.mode === "continue" ? props.budget : undefined,
    });
    if ("error" in result) return setError(result.error);
    setSaving(true);
    setError(null);
    try {
      await props.onSave(result.budget);
      props.onClose();
    } catch {
      setError(BUDGET_TEXTS.saveFailed);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div role="dialog" aria-modal="true" aria-label={BUDGET_TEXTS.title} className="budget-dialog">
      <h2>{BUDGET_TEXTS.title}</h2>
      {props.mode === "next" ? <p>{BUDGET_TEXTS.nextTasks}</p> : null}
      <div>
        <button type="button" onClick={() => setForm(presetForm("normal-v2", props.gigachat, form.spend))}>{BUDGET_TEXTS.normal}</button>
        <button type="button" onClick={() => setForm(presetForm("long-v2", props.gigachat, form.spend))}>{BUDGET_TEXTS.long}</button>
      </div>
      {fields.map(({ key, label }) => (
        <label key={key}>
          {label}
          <input inputMode="numeric" value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
        </label>
      ))}
      {error ? <p role="alert">{error}</p> : null}
      <div>
        <button type="button" onClick={props.onClose}>{BUDGET_TEXTS.cancel}</button>
        <button type="button" disabled={saving} onClick={() => void save()}>
          {props.mode === "continue" ? BUDGET_TEXTS.continueTask : BUDGET_TEXTS.save}
        </button>
      </div>
    </div>
  );
}
