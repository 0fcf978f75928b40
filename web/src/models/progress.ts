// Load and prompt progress of local models: the last load time and prompt
// speed per model, kept in local storage, give the percentage the chat's
// status line shows while a step waits.
import { STORAGE_KEYS } from "../frame/storage/keys";

export const PROGRESS_TICK_MS = 250;
export const MIN_LOAD_MS = 300;
export const MIN_PROMPT_TOKENS = 64;
export const MIN_SHOWN_MS = 1_500;

export interface PhaseStats {
  loadMs?: number;
  promptTokensPerSecond?: number;
}

export function phaseKey(provider: string, model: string): string {
  return `${provider}:${model}`;
}

function readAll(storage: Storage): Record<string, PhaseStats> {
  try {
    const parsed = JSON.parse(storage.getItem(STORAGE_KEYS.modelPhaseStats) ?? "{}");
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function readPhaseStats(storage: Storage, key: string): PhaseStats {
  return readAll(storage)[key] ?? {};
}

// Remembers a load of at least 300 ms and a prompt of at least 64 tokens.
export function recordPhase(storage: Storage, key: string, sample: { loadMs?: number; promptTokens?: number; promptMs?: number }): void {
  const all = readAll(storage);
  const entry = { ...(all[key] ?? {}) };
  if (sample.loadMs !== undefined && sample.loadMs >= MIN_LOAD_MS) entry.loadMs = Math.round(sample.loadMs);
  if (sample.promptTokens !== undefined && sample.promptMs && sample.promptTokens >= MIN_PROMPT_TOKENS && sample.promptMs > 0) {
    entry.promptTokensPerSecond = sample.promptTokens / (sample.promptMs / 1000);
  }
  all[key] = entry;
  storage.setItem(STORAGE_KEYS.modelPhaseStats, JSON.stringify(all));
}

// Ollama reports the prompt time in nanoseconds.
export const ollamaPromptMs = (promptEvalDurationNs: number) => promptEvalDurationNs / 1e6;

export interface Progress {
  stage: "loading" | "prompt";
  percent: number | null; // null: not shown
}

// The stage and percentage `elapsedMs` after the step began waiting.
export function phaseProgress(stats: PhaseStats, needsLoad: boolean, promptTokens: number, elapsedMs: number): Progress {
  const load = needsLoad ? stats.loadMs : undefined;
  if (needsLoad && (load === undefined || elapsedMs < load)) {
    if (load === undefined || load < MIN_SHOWN_MS) return { stage: "loading", percent: null };
    return { stage: "loading", percent: Math.min(99, Math.floor((elapsedMs / load) * 100)) };
  }
  const speed = stats.promptTokensPerSecond;
  if (!speed) return { stage: "prompt", percent: null };
  const expected = (promptTokens / speed) * 1000;
  if (expected < MIN_SHOWN_MS) return { stage: "prompt", percent: null };
  const since = elapsedMs - (load ?? 0);
  return { stage: "prompt", percent: Math.min(99, Math.floor((since / expected) * 100)) };
}
