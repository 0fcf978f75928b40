// What an import tells the user: the runtime's answer to a folder import,
// and the outcome of adding other applications' models.
import { isObject } from "../../settings/record";
import { t } from "../../frame/i18n/language";
import type { ExternalModel } from "./types";


// The runtime answers `imported`, `models` or `count` (a number or a list).
export function importedCount(answer: unknown): number {
  if (!isObject(answer)) return 0;
  for (const key of ["imported", "models", "count"]) {
    const value = answer[key];
    if (Array.isArray(value)) return value.length;
    if (typeof value === "number" && Number.isFinite(value) && value >= 0) return Math.floor(value);
  }
  return 0;
}

export interface ImportFailure {
  path: string;
  error: string;
}

export function importFailures(answer: unknown): ImportFailure[] {
  const errors = isObject(answer) ? answer.errors : null;
  if (!Array.isArray(errors)) return [];
  return errors.filter(isObject).map((e) => ({
    path: typeof e.path === "string" ? e.path : "",
    error: typeof e.error === "string" ? e.error : String(e.error ?? ""),
  }));
}

// "Импортировано моделей: {n}." or "Новые модели не найдены.", then the
// first three unreadable files and how many more there were.
export function importResultText(answer: unknown): string {
  const count = importedCount(answer);
  const head = count > 0 ? t("Импортировано моделей: {n}.", { n: count }) : t("Новые модели не найдены.");
  const failures = importFailures(answer);
  if (failures.length === 0) return head;
  const list = failures
    .slice(0, 3)
    .map((f) => `${f.path} (${f.error})`)
    .join("; ");
  const more = failures.length > 3 ? t(" и ещё {n}", { n: failures.length - 3 }) : "";
  return `${head}${t(" Не удалось прочитать: {list}{more}.", { list, more })}`;
}

export interface AddFailure {
  model: ExternalModel;
  error: string;
}

// "Добавлено моделей: {n}" when every model was added, "Не удалось
// добавить: {list}" when none was, both when some were.
export function addExternalText(added: number, failures: readonly AddFailure[]): string {
  const addedText = t("Добавлено моделей: {n}", { n: added });
  if (failures.length === 0) return addedText;
  const list = failures.map((f) => `${f.model.name}: ${f.error}`).join("; ");
  const failedText = t("Не удалось добавить: {list}", { list });
  return added > 0 ? `${addedText}. ${failedText}` : failedText;
}
