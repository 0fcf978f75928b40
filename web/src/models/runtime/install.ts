// The runtime install shared by every screen: one at a time, its progress
// from "runtime-install-progress", and a 30-minute pause after a failure
// that only a forced install skips.
import { subscribeEvent } from "../../frame/invoke";
import { errorMessage, runtimeManager, type Json } from "./manager";
import type { RuntimeOptions } from "./options";
import { errorSentence } from "../../frame/errors/shown";

export type InstallPhase = "idle" | "installing" | "done" | "error";

export interface InstallProgress {
  phase: InstallPhase;
  received: number;
  total: number | null;
  what: string | null;
  error: string | null;
}

export const FAILURE_PAUSE_MS = 30 * 60 * 1000;
export const DONE_SHOWN_MS = 4000;
export const NO_RELEASE_TEXT =
  "Runtime для этой системы пока не выпущен. Можно подключить Ollama или LM Studio в Настройках → Модели.";
export const NETWORK_TEXT = "Не удалось связаться с сервером обновлений runtime. Проверьте подключение к интернету.";

const IDLE: InstallProgress = { phase: "idle", received: 0, total: null, what: null, error: null };

let progress: InstallProgress = IDLE;
let pending: Promise<Json | null> | null = null;
let failedAt: number | null = null;
let doneTimer: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<(value: InstallProgress) => void>();

function publish(next: InstallProgress): void {
  progress = next;
  for (const listener of listeners) listener(progress);
}

export function installProgress(): InstallProgress {
  return progress;
}

export function subscribeInstallProgress(listener: (value: InstallProgress) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// round(received / total × 100), at most 100; none without a total.
export function progressPercent(value: Pick<InstallProgress, "received" | "total">): number | null {
  if (!value.total || value.total <= 0) return null;
  return Math.min(100, Math.round((value.received / value.total) * 100));
}

export function installErrorText(message: string): string {
  if (/нет runtime artifact|no runtime artifact/i.test(message)) return NO_RELEASE_TEXT;
  if (/connect|resolve|timed out|timeout|network|unreachable|соедин|подключ/i.test(message)) return NETWORK_TEXT;
  return errorSentence(message);
}

// The install, or the one already running; null when the pause after a
// failure holds it back (a forced install never waits).
export function installRuntime(options: RuntimeOptions, how: { force?: boolean; startAfterInstall?: boolean } = {}): Promise<Json | null> {
  if (pending) return pending;
  if (!how.force && failedAt !== null && Date.now() - failedAt < FAILURE_PAUSE_MS) return Promise.resolve(null);
  if (doneTimer !== null) clearTimeout(doneTimer);
  doneTimer = null;
  publish({ ...IDLE, phase: "installing" });
  const subscription = subscribeEvent("runtime-install-progress", (record) => {
    const payload = (record.payload ?? {}) as { received?: unknown; total?: unknown; what?: unknown };
    publish({
      ...progress,
      received: typeof payload.received === "number" ? payload.received : progress.received,
      total: typeof payload.total === "number" ? payload.total : null,
      what: typeof payload.what === "string" ? payload.what : progress.what,
    });
  });
  subscription.ready.catch(() => {});
  const run = (async () => {
    try {
      const answer = await runtimeManager().installUpdate({ ...options, startAfterInstall: how.startAfterInstall ?? true });
      failedAt = null;
      publish({ ...progress, phase: "done", error: null });
      doneTimer = setTimeout(() => {
        doneTimer = null;
        if (progress.phase === "done") publish(IDLE);
      }, DONE_SHOWN_MS);
      return answer;
    } catch (error) {
      failedAt = Date.now();
      publish({ ...progress, phase: "error", error: installErrorText(errorMessage(error)) });
      throw error;
    } finally {
      subscription.unlisten();
      pending = null;
    }
  })();
  pending = run;
  return run;
}

// Tests start from a fresh state.
export function resetInstallState(): void {
  pending = null;
  failedAt = null;
  if (doneTimer !== null) clearTimeout(doneTimer);
  doneTimer = null;
  progress = IDLE;
}
