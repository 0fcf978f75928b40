// The analyser's options: thinking, the output limit and the time limit,
// with the texts shown when a value is out of bounds.
import type { VisionModelInfo } from "./info";

export type ThinkingMode = "auto" | "default" | "off" | "on";
export const THINKING_MODES: readonly ThinkingMode[] = ["auto", "default", "off", "on"];

export interface VisionOptions {
  thinking: ThinkingMode;
  maxOutputTokens: number;
  timeLimitSeconds: number;
}

export const OUTPUT_MIN = 256;
export const OUTPUT_MAX = 4_096;
export const TIME_MIN = 1;
export const TIME_MAX = 300;

export const DEFAULT_VISION_OPTIONS: VisionOptions = { thinking: "auto", maxOutputTokens: 1_536, timeLimitSeconds: 120 };

export const THINKING_TEXT = "Для этой модели не подтверждён переключатель thinking. Используйте режим по умолчанию.";
export const OUTPUT_TEXT = "Лимит анализа должен быть от 256 до 4096 токенов.";
export const TIME_TEXT = "Время анализа должно быть от 1 до 300 секунд.";

export type OptionField = "thinking" | "maxOutputTokens" | "timeLimitSeconds";
export interface OptionProblem {
  field: OptionField;
  text: string;
}

const within = (value: number, min: number, max: number) => Number.isInteger(value) && value >= min && value <= max;

// Every problem of the options for a model (an empty list when they hold).
export function optionProblems(options: VisionOptions, thinkingSwitch: boolean): OptionProblem[] {
  const problems: OptionProblem[] = [];
  if (!THINKING_MODES.includes(options.thinking)) problems.push({ field: "thinking", text: THINKING_TEXT });
  else if ((options.thinking === "on" || options.thinking === "off") && !thinkingSwitch) problems.push({ field: "thinking", text: THINKING_TEXT });
  if (!within(options.maxOutputTokens, OUTPUT_MIN, OUTPUT_MAX)) problems.push({ field: "maxOutputTokens", text: OUTPUT_TEXT });
  if (!within(options.timeLimitSeconds, TIME_MIN, TIME_MAX)) problems.push({ field: "timeLimitSeconds", text: TIME_TEXT });
  return problems;
}

// The think flag sent to the model: "default" sends none; "auto" turns
// thinking off where the model has a switch (a description needs no
// reasoning, and reasoning would spend the output limit), else sends none.
export function thinkFlag(mode: ThinkingMode, info: Pick<VisionModelInfo, "thinkingSwitch">): boolean | undefined {
  if (mode === "on") return true;
  if (mode === "off") return false;
  if (mode === "auto" && info.thinkingSwitch) return false;
  return undefined;
}
