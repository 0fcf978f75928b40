// The summary lines of the contract and review phases.

const MODES: Record<string, string> = {
  execute: "выполнение", execution: "выполнение", answer: "ответ", plan: "план", diagnose: "диагноз", diagnosis: "диагноз",
};

const VERDICTS: Record<string, string> = {
  complete: "всё выполнено", completed: "всё выполнено", done: "всё выполнено",
  needs_work: "нужна ещё работа", continue: "нужна ещё работа",
  needs_user: "нужен ваш ответ", question: "нужен ваш ответ",
  blocked: "есть препятствие",
};

const short = (value: string, max: number) => (Array.from(value).length > max ? `${Array.from(value).slice(0, max - 1).join("")}…` : value);

export function contractSummary(contract: { mode?: string; requirements?: string[]; planRequired?: boolean }): string[] {
  const requirements = contract.requirements ?? [];
  const lines = [`Режим: ${MODES[contract.mode ?? ""] ?? "не указан"}`, `Требований: ${requirements.length}`];
  for (const requirement of requirements.slice(0, 5)) lines.push(short(requirement, 90));
  if (requirements.length > 5) lines.push(`…ещё ${requirements.length - 5}`);
  lines.push(`План: ${contract.planRequired ? "нужен" : "не требуется"}`);
  return lines;
}

export function reviewSummary(review: {
  fulfilled: number;
  total: number;
  verdict?: string;
  missing?: { text: string; note?: string }[];
}): string[] {
  const lines = [`Выполнено ${review.fulfilled} из ${review.total}`];
  const verdict = VERDICTS[review.verdict ?? ""];
  if (verdict) lines.push(`Вывод: ${verdict}`);
  const missing = review.missing ?? [];
  if (missing.length > 0) {
    lines.push("Не хватает:");
    for (const entry of missing) lines.push(entry.note ? `${entry.text} — ${entry.note}` : entry.text);
  }
  return lines;
}
