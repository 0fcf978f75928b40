// The load and prompt progress of a local model while a step waits: every
// 250 ms the stage ("loading", then "prompt") and the percentage estimated
// from the model's last measured load time and prompt speed; after the
// step, its measurements are remembered for the next estimate.
import "./widget-texts";
import "./widgets.css";
import { useCallback, useEffect, useState } from "react";
import { systemClock, type Clock } from "../clock";
import { PROGRESS_TICK_MS, ollamaPromptMs, phaseProgress, readPhaseStats, recordPhase, type Progress } from "../progress";

export interface PhaseSample {
  loadMs?: number;
  promptTokens?: number;
  promptMs?: number;
}

// The measurements in a step's final answer: Ollama's durations (in
// nanoseconds) or the runtime's "timings" {prompt_n, prompt_ms}.
export function phaseSampleOf(answer: Record<string, unknown>): PhaseSample {
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  const sample: PhaseSample = {};
  const loadNs = num(answer.load_duration);
  if (loadNs !== undefined) sample.loadMs = ollamaPromptMs(loadNs);
  const evalNs = num(answer.prompt_eval_duration);
  if (evalNs !== undefined) {
    sample.promptMs = ollamaPromptMs(evalNs);
    sample.promptTokens = num(answer.prompt_eval_count);
  }
  const timings = answer.timings;
  if (typeof timings === "object" && timings !== null) {
    const t = timings as Record<string, unknown>;
    if (num(t.prompt_ms) !== undefined) sample.promptMs = num(t.prompt_ms);
    if (num(t.prompt_n) !== undefined) sample.promptTokens = num(t.prompt_n);
  }
  return sample;
}

export interface LoadProgressInput {
  waiting: boolean; // a step waits for the model's first output
  modelKey: string; // provider (or "kavorent") + ":" + model name
  needsLoad: boolean;
  promptTokens: number;
  clock?: Clock;
  storage?: Storage;
}

export interface LoadProgressState {
  progress: Progress | null; // null while no step waits
  // Remembers a finished step's measurements (a load of at least 300 ms,
  // a prompt of at least 64 tokens).
  record(sample: PhaseSample): void;
}

export function useLoadProgress({ waiting, modelKey, needsLoad, promptTokens, clock = systemClock, storage }: LoadProgressInput): LoadProgressState {
  const [progress, setProgress] = useState<Progress | null>(null);
  const store = storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
  useEffect(() => {
    if (!waiting || !store) {
      setProgress(null);
      return;
    }
    const stats = readPhaseStats(store, modelKey);
    const started = clock.now();
    const stop = new AbortController();
    const tick = () => setProgress(phaseProgress(stats, needsLoad, promptTokens, clock.now() - started));
    tick();
    void (async () => {
      try {
        for (;;) {
          await clock.sleep(PROGRESS_TICK_MS, stop.signal);
          tick();
        }
      } catch {
        // stopped
      }
    })();
    return () => stop.abort();
  }, [waiting, modelKey, needsLoad, promptTokens, clock, store]);
  const record = useCallback((sample: PhaseSample) => store && recordPhase(store, modelKey, sample), [store, modelKey]);
  return { progress, record };
}

// The status line's "Загрузка модели" with the percentage once the estimate
// is long enough to show.
export function LoadProgress({ progress }: { progress: Progress | null }) {
  if (!progress) return null;
  return (
    <span className="load-progress" role="status" data-stage={progress.stage}>
      <span>Загрузка модели</span>
      {progress.percent !== null ? (
        <>
          {" "}
          <span data-no-translate data-percent>
            {progress.percent}%
          </span>
        </>
      ) : null}
    </span>
  );
}

// The hook and its display in one, for a status line that only shows it.
export function LoadProgressStatus(input: LoadProgressInput) {
  const { progress } = useLoadProgress(input);
  return <LoadProgress progress={progress} />;
}
