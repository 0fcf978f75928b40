// Steering, stopping and ending runs of a chat. One steer per chat is
// pending at a time, with its own id: until the engine confirms it (its
// steering holds that id with that text) the same text is resent with the
// same id, and a changed text waits. Confirmed or refused, the pending
// steer is done; a steer whose fate is unknown stays pending.
import { engineErrorCode, engineErrorText, KernelClientError } from "./errors";
import type { KernelRequests } from "./requests";
import { steeringItems, type RunSnapshot } from "./snapshot";

export const STEERING_UNITS = 32_768;

export const STEER_TEXTS = {
  pending: "Отправка прежнего уточнения ещё не подтверждена. Повторите его без изменений; новое отправьте после подтверждения.",
  unconfirmed: "Ядро не подтвердило уточнение. Текст сохранён.",
  unavailable: "Текущая задача уже остановлена или недоступна для уточнения. Текст сохранён.",
  endRunFailed: "Не удалось завершить прежнюю задачу. Повторите отправку.",
} as const;

export const STEER_REFUSALS: Readonly<Record<string, string>> = {
  invalid_steering: "Введите непустое уточнение не длиннее 32 768 символов. Текст сохранён.",
  steering_unavailable: "Эта задача не поддерживает изменение задания на ходу. Текст сохранён.",
  run_not_steerable: "Задача уже остановлена, завершена или заблокирована. Текст сохранён.",
  outcome_unknown: "Результат предыдущего действия неизвестен. Сначала разрешите эту блокировку; текст сохранён.",
  steering_limit: "Достигнут лимит уточнений в одной задаче. Текст сохранён.",
  steering_conflict: "Идентификатор уточнения уже связан с другим текстом. Текст сохранён.",
};

const confirms = (snapshot: unknown, id: string, text: string) => {
  try {
    return steeringItems((snapshot ?? {}) as RunSnapshot).some((item) => item.id === id && item.text === text);
  } catch {
    return false;
  }
};

export interface SteerResult {
  inputId: string;
  snapshot: RunSnapshot;
}

export class ChatSteering {
  private readonly pending = new Map<string, { id: string; text: string }>();

  constructor(private readonly newId: () => string = () => crypto.randomUUID()) {}

  pendingOf(chatKey: string): { id: string; text: string } | undefined {
    return this.pending.get(chatKey);
  }

  // Sends `text` to run `runId` (null: the chat has no run that can take it).
  async steer(requests: KernelRequests, chatKey: string, runId: string | null, text: string): Promise<SteerResult> {
    if (text.length < 1 || text.length > STEERING_UNITS || text.includes("\u0000")) {
      throw new KernelClientError("invalid_steering", STEER_REFUSALS.invalid_steering);
    }
    if (!runId) throw new KernelClientError("run_not_steerable", STEER_TEXTS.unavailable);
    const earlier = this.pending.get(chatKey);
    if (earlier && earlier.text !== text) throw new KernelClientError("steering_pending", STEER_TEXTS.pending);
    const input = earlier ?? { id: this.newId(), text };
    this.pending.set(chatKey, input);
    let answer: unknown;
    try {
      answer = await requests.steer(runId, input.id, text);
    } catch (error) {
      const code = engineErrorCode(error);
      const refusal = code ? STEER_REFUSALS[code] : undefined;
      if (refusal) {
        // Refused for good: the text stays in the composer, the id is free.
        this.pending.delete(chatKey);
        throw new KernelClientError(code!, refusal);
      }
      // Its fate is unknown: it stays pending for a resend with the same id.
      throw code ? new KernelClientError(code, engineErrorText(error)) : new KernelClientError("steering_unconfirmed", STEER_TEXTS.unconfirmed);
    }
    if (!confirms(answer, input.id, text)) {
      answer = await requests.snapshot(runId).catch(() => null);
      if (!confirms(answer, input.id, text)) throw new KernelClientError("steering_unconfirmed", STEER_TEXTS.unconfirmed);
    }
    this.pending.delete(chatKey);
    return { inputId: input.id, snapshot: answer as RunSnapshot };
  }
}

const UNFINISHED = new Set(["queued", "running", "stopping", "paused", "blocked"]);
const WORKING = new Set(["queued", "running"]);

function runsOf(answer: unknown): RunSnapshot[] {
  const runs = (answer as { runs?: unknown } | null)?.runs;
  return Array.isArray(runs) ? (runs as RunSnapshot[]) : [];
}

const isBackground = (run: RunSnapshot) =>
  (run.config as { executor?: unknown } | undefined)?.executor === "background-v1" || (run.execution as { executor?: unknown } | undefined)?.executor === "background-v1";

// "Остановить": pauses the live run, else the chat's first background run
// that is queued or running. Answers the paused run's id, or null.
export async function pauseChat(requests: KernelRequests, chatId: string, liveRunId: string | null): Promise<string | null> {
  if (liveRunId) {
    await requests.pause(liveRunId);
    return liveRunId;
  }
  const run = runsOf(await requests.list(chatId)).find((r) => isBackground(r) && WORKING.has(r.state));
  if (!run) return null;
  await requests.pause(run.id);
  return run.id;
}

// Cancels the live run, then every other unfinished or blocked run of the chat.
export async function cancelChat(requests: KernelRequests, chatId: string, liveRunId: string | null): Promise<string[]> {
  const cancelled: string[] = [];
  if (liveRunId) {
    await requests.cancel(liveRunId);
    cancelled.push(liveRunId);
  }
  for (const run of runsOf(await requests.list(chatId))) {
    if (run.id === liveRunId || !UNFINISHED.has(run.state)) continue;
    await requests.cancel(run.id);
    cancelled.push(run.id);
  }
  return cancelled;
}

// Ends a paused run before a new task starts in its chat.
export async function endRun(requests: KernelRequests, runId: string): Promise<void> {
  try {
    await requests.cancel(runId);
  } catch (error) {
    // Already over is as good as ended.
    if (engineErrorCode(error) === "terminal_run") return;
    throw new KernelClientError("end_run_failed", STEER_TEXTS.endRunFailed);
  }
}
