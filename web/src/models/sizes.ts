// The context window a model is assumed to have, its default output
// budget, and the composer's context guard with its "Увеличить до" offer.
import type { ProviderId } from "./providers";

export type ContextSource = "provider_metadata" | "model_documentation" | "provider_documentation" | "fallback";

export interface ContextInfo {
  size: number;
  source: ContextSource;
  limitType: "window" | "input";
  confirmed: boolean;
  maxOutput?: number;
}

type Raw = Record<string, unknown>;

function at(entry: Raw, path: string): number | undefined {
  let node: unknown = entry;
  for (const part of path.split(".")) {
    if (typeof node !== "object" || node === null) return undefined;
    node = (node as Raw)[part];
  }
  const value = typeof node === "string" && node.trim() !== "" ? Number(node) : node;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;
}

const WINDOW_FIELDS = [
  "top_provider.context_length",
  "context_length",
  "context_window",
  "max_context_length",
  "context_size",
  "context_window_size",
  "limits.context_length",
  "model_info.context_length",
];
const INPUT_FIELDS = ["max_input_tokens", "model_info.max_input_tokens"];
const OUTPUT_FIELDS = [
  "top_provider.max_completion_tokens",
  "max_output_tokens",
  "max_completion_tokens",
  "model_info.max_output_tokens",
  "params_info.max_tokens.max",
];

function first(entry: Raw, fields: readonly string[]): number | undefined {
  for (const field of fields) {
    const value = at(entry, field);
    if (value !== undefined) return value;
  }
  return undefined;
}

// The window of a cloud model from its list entry, first found of the
// provider's own fields, then the provider's documentation, then a guess.
export function cloudContext(provider: ProviderId, entry: Raw): ContextInfo {
  const maxOutput = first(entry, OUTPUT_FIELDS);
  const withOutput = (info: ContextInfo): ContextInfo => (maxOutput === undefined ? info : { ...info, maxOutput });
  const window = first(entry, WINDOW_FIELDS);
  if (window !== undefined) return withOutput({ size: window, source: "provider_metadata", limitType: "window", confirmed: true });
  const input = first(entry, INPUT_FIELDS);
  if (input !== undefined) return withOutput({ size: input, source: "provider_metadata", limitType: "input", confirmed: true });
  if (provider === "gigachat") {
    const name = String(entry.id ?? entry.name ?? "").toLowerCase();
    const size = /^gigachat-[23]/.test(name) ? 131_072 : 32_768;
    return withOutput({ size, source: "provider_documentation", limitType: "window", confirmed: false });
  }
  const size = provider === "timeweb" ? 131_072 : 32_768;
  return withOutput({ size, source: "fallback", limitType: "window", confirmed: false });
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// The default output budget: a quarter of the window, 256..8,192 for local
// providers, GigaChat and Codex; other cloud models up to 32,768 and the
// declared maximum, never below 256.
export function defaultOutputBudget(provider: ProviderId, window: number, declaredMax?: number): number {
  const quarter = Math.floor(window / 4);
  if (["kavorent", "ollama", "lmstudio", "gigachat", "codex"].includes(provider)) return clamp(quarter, 256, 8_192);
  let budget = Math.min(quarter, 32_768);
  if (declaredMax !== undefined) budget = Math.min(budget, declaredMax);
  return Math.max(256, budget);
}

export const GUARD_BLOCK_BELOW = 4_000;
export const GUARD_WARN_BELOW = 8_000;

export type GuardLevel = "block" | "warn" | "ok";

export function guardLevel(window: number): GuardLevel {
  if (window < GUARD_BLOCK_BELOW) return "block";
  if (window < GUARD_WARN_BELOW) return "warn";
  return "ok";
}

export interface GuardBanner {
  level: GuardLevel;
  title: string;
  text: string;
}

export function guardBanner(window: number, modelName: string | null, statedWindow?: number): GuardBanner | null {
  const level = guardLevel(window);
  const subject = modelName ? `«${modelName}»` : "Эта модель";
  if (level === "block") {
    return {
      level,
      title: "Окно модели не вместит ответ",
      text: `${subject} работает с окном в ${window} токенов — меньше ${GUARD_BLOCK_BELOW}, на которых умещается хотя бы вопрос с ответом. Выберите модель побольше.`,
    };
  }
  if (level === "warn") {
    let text = `${subject} работает с окном в ${window} токенов. Инструменты и длинные ответы будут даваться ей тяжело, а сжатие истории начнётся быстро.`;
    if (statedWindow !== undefined && statedWindow > window) {
      text += ` Сама модель заявляет ${statedWindow} — поднимите «Окно контекста» в настройках runtime, если позволяет память.`;
    }
    return { level, title: `Окно модели — ${window} токенов`, text };
  }
  return null;
}

const BYTES_PER_TOKEN = 61_035;
const STEP = 4_096;

export interface GrowOffer {
  tokens: number; // 0 when nothing can be offered
  label: string | null; // "Увеличить до 16k"
  shortage?: string; // why nothing can be offered
}

function gigabytes(bytes: number): string {
  return `${(Math.max(0, bytes) / 1024 ** 3).toFixed(1)} ГБ`;
}

// What the runtime's window can grow to: the needed tokens rounded up to
// 4,096 steps, bounded by the model's stated window and by what the free
// memory affords, rounded down to 4,096 steps.
export function growOffer(needed: number, statedWindow: number, freeBytes: number, modelBytes: number): GrowOffer {
  const affordable = Math.max(0, Math.floor(((freeBytes - modelBytes) * 0.8) / BYTES_PER_TOKEN));
  const wanted = Math.ceil(Math.max(needed, STEP) / STEP) * STEP;
  const offer = Math.floor(Math.min(wanted, statedWindow, affordable) / STEP) * STEP;
  if (offer < STEP) {
    return {
      tokens: 0,
      label: null,
      shortage: `памяти не хватает. Увеличить нельзя: модель занимает ${gigabytes(modelBytes)}, свободно ${gigabytes(freeBytes)}.`,
    };
  }
  return { tokens: offer, label: `Увеличить до ${Math.floor(offer / 1024)}k` };
}
