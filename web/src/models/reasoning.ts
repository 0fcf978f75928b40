// The reasoning-effort choices of the composer and the texts for models
// that always reason, cannot reason, or whose provider refused the setting.
export type Effort = "off" | "minimal" | "low" | "medium" | "high" | "xhigh" | "max";

export const EFFORT_LABELS: Record<Effort, string> = {
  off: "Выкл",
  minimal: "Минимальное",
  low: "Низкое",
  medium: "Среднее",
  high: "Высокое",
  xhigh: "Очень высокое",
  max: "Максимальное",
};

const ALWAYS: readonly Effort[] = ["off", "low", "medium", "high"];
const ORDER: readonly Effort[] = ["off", "minimal", "low", "medium", "high", "xhigh", "max"];

// The choices in slider order: the four every model gets, plus the ones the
// model declares.
export function effortChoices(declared: readonly string[] = []): { value: Effort; label: string }[] {
  return ORDER.filter((e) => ALWAYS.includes(e) || declared.includes(e)).map((value) => ({ value, label: EFFORT_LABELS[value] }));
}

export const ALWAYS_REASONS_NO_OFF = "Эта модель рассуждает всегда; выключить рассуждение нельзя.";
export const ALWAYS_REASONS_PROVIDER_DEPTH = "Эта модель рассуждает всегда. Глубина рассуждения задаётся провайдером.";
export const CANNOT_REASON = "Эта модель не поддерживает рассуждение, поэтому усилие ни на что не влияет.";
export const PROVIDER_REFUSED_EFFORT = "Провайдер не принял настройку для этой модели: она рассуждает так, как задано у него.";
