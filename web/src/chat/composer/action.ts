// Which action the composer's one button performs.
export type ComposerAction = "send" | "stop" | "steer";

export const ACTION_LABELS: Record<ComposerAction, string> = {
  send: "Отправить",
  stop: "Остановить",
  steer: "Уточнить задачу",
};

export const PLACEHOLDERS = {
  empty: "Работайте вместе с Zendrik...",
  steer: "Уточнить текущую задачу…",
} as const;

export function composerAction(streaming: boolean, canSteer: boolean, text: string): ComposerAction {
  if (!streaming) return "send";
  return canSteer && text.trim() ? "steer" : "stop";
}
