// The budget dialog's form: fields as typed text, the presets, and turning
// the fields back into a checked budget. A task that stopped at a limit
// continues only when every limit it reached grows.
import { checkBudget, presetBudget, type ExecutionBudget } from "../execution-budget";

export const BUDGET_TEXTS = {
  title: "Лимиты задачи",
  continueTask: "Продолжить задачу",
  nextTasks: "Лимиты следующих задач",
  normal: "Обычная задача",
  long: "Длительная задача",
  tokens: "Резерв токенов",
  requests: "Запросы к модели",
  attempts: "HTTP-попытки",
  minutes: "Время работы, минуты",
  spend: "Лимит расходов, ₽",
  save: "Сохранить",
  cancel: "Отмена",
  invalid: "Введите целые положительные лимиты запросов, токенов и времени.",
  noRoubles: "Для выбранного подключения рублёвый учёт недоступен. Уберите сохранённый лимит расходов.",
  mustGrow: "Увеличьте достигнутый лимит, чтобы продолжить ту же задачу.",
  saveFailed: "Не удалось сохранить лимиты.",
} as const;

export type ReachedLimit = "time" | "requests" | "cost" | "tokens";

// The agent engine names a reached limit by the budget's field; the dialog
// by what the user raises. Null for a name it does not know.
const LIMITS: Record<string, ReachedLimit> = {
  time: "time",
  activeMs: "time",
  requests: "requests",
  modelRequests: "requests",
  tokens: "tokens",
  totalTokens: "tokens",
  cost: "cost",
  spendRub: "cost",
};

export const reachedLimit = (limit: unknown): ReachedLimit | null => (typeof limit === "string" && Object.hasOwn(LIMITS, limit) ? LIMITS[limit] : null);

export interface BudgetForm {
  base: "normal-v2" | "long-v2";
  tokens: string;
  requests: string;
  attempts: string;
  minutes: string;
  spend: string;
}

const MINUTE = 60_000;

export function formOfBudget(budget: ExecutionBudget): BudgetForm {
  return {
    base: budget.profile === "long-v2" ? "long-v2" : "normal-v2",
    tokens: String(budget.totalTokens),
    requests: String(budget.modelRequests),
    attempts: String(budget.httpAttempts),
    minutes: String(Math.max(1, Math.round(budget.activeMs / MINUTE))),
    spend: budget.spendRub === undefined ? "" : String(budget.spendRub),
  };
}

export function presetForm(profile: "normal-v2" | "long-v2", gigachat: boolean, spend = ""): BudgetForm {
  return { ...formOfBudget(presetBudget(profile, gigachat)), spend };
}

const whole = (text: string): number | null => (/^\s*\d+\s*$/.test(text) ? Number(text) : null);

export interface FormContext {
  gigachat: boolean;
  // The connection keeps rouble accounts; otherwise no spend limit may be set.
  roubles: boolean;
  // Continuing a task that stopped at these limits of `previous`.
  reached?: readonly ReachedLimit[];
  previous?: ExecutionBudget;
}

export function budgetOfForm(form: BudgetForm, context: FormContext): { budget: ExecutionBudget } | { error: string } {
  const numbers = [whole(form.tokens), whole(form.requests), whole(form.attempts), whole(form.minutes)];
  if (numbers.some((n) => n === null || n < 1)) return { error: BUDGET_TEXTS.invalid };
  const [totalTokens, modelRequests, httpAttempts, minutes] = numbers as number[];
  const spendText = form.spend.trim().replace(",", ".");
  if (spendText && !context.roubles) return { error: BUDGET_TEXTS.noRoubles };
  const spendRub = spendText ? Number(spendText) : undefined;
  if (spendRub !== undefined && !(Number.isFinite(spendRub) && spendRub > 0)) return { error: BUDGET_TEXTS.invalid };
  const budget = checkBudget(
    { version: 2, profile: form.base, totalTokens, modelRequests, httpAttempts, activeMs: minutes * MINUTE, spendRub },
    context.gigachat,
  );
  if (!budget) return { error: BUDGET_TEXTS.invalid };
  const before = context.previous;
  if (before && context.reached?.length) {
    const grew: Record<ReachedLimit, boolean> = {
      time: budget.activeMs > before.activeMs,
      requests: budget.modelRequests > before.modelRequests,
      tokens: budget.totalTokens > before.totalTokens,
      cost: budget.spendRub === undefined || (before.spendRub !== undefined && budget.spendRub > before.spendRub),
    };
    if (!context.reached.every((limit) => grew[limit])) return { error: BUDGET_TEXTS.mustGrow };
  }
  return { budget };
}
