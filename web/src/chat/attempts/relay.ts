// The attempt relay: while the page follows a run (live or observed in the
// background), it pages the engine's `Attempts` of that run and sends each
// attempt's started record, and its final record once the attempt ended,
// with agent_kernel_diagnostics, so the model-step log holds the attempts
// the engine made. Each record goes out once (see relayed.ts). Paging runs
// at most once a second per run, one page-through at a time, and once more
// when the run ends; a failure only waits for the next turn.
import { systemClock, type Clock } from "../../models/clock";
import { stepRecord, reportStep, type DiagnosticsSend, type StepFigures, type StepPhase } from "../kernel/step-record";
import type { KernelRequests } from "../kernel/requests";
import { runMarks, type RunMarks } from "./relayed";

export const RELAY_INTERVAL_MS = 1000;
export const PAGE_LIMIT = 128;
// A bound on one page-through, whatever the engine answers.
const MAX_PAGES = 64;
const RUNNING = new Set(["started", "running", "queued", "admitted", "streaming"]);
const PHASES = new Set(["contract", "work", "review"]);

type Json = Record<string, unknown>;

export interface RunRelay {
  // A poll cycle of the run: pages the attempts when it is time.
  tick(): void;
  // The run ended: one last page-through (after the one under way).
  end(): void;
}

export type RelayFor = (runId: string) => RunRelay;

export interface AttemptRelay {
  forRun(requests: Pick<KernelRequests, "attempts">, runId: string): RunRelay;
  // Settles when every page-through started so far has ended (tests).
  idle(): Promise<void>;
}

const object = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});
const text = (value: unknown) => (typeof value === "string" ? value : "");

function timeOf(value: unknown): number {
  if (typeof value === "number") return value;
  const ms = typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

// The attempts of one page and where the next page starts (null: no more).
function pageOf(answer: unknown, offset: number): { items: Json[]; next: number | null } {
  const a = object(answer);
  const list = Array.isArray(a.attempts) ? a.attempts : Array.isArray(a.items) ? a.items : [];
  const items = list.map(object);
  const given = a.nextOffset;
  const next = typeof given === "number" && given > offset ? given : given === undefined && items.length >= PAGE_LIMIT ? offset + items.length : null;
  return { items, next };
}

// The figures of an engine attempt as the record builder takes them.
function figuresOf(runId: string, attempt: Json, ended: boolean): StepFigures {
  const channels = object(attempt.channels);
  const phase = text(attempt.phase);
  const status = text(attempt.status);
  return {
    runId,
    attemptId: text(attempt.attemptId) || undefined,
    turnIndex: typeof attempt.turnIndex === "number" ? attempt.turnIndex : 0,
    phase: (PHASES.has(phase) ? phase : "work") as StepPhase,
    format: text(attempt.format),
    modelId: text(attempt.modelId) || text(attempt.model),
    promptTokens: typeof attempt.promptTokens === "number" ? attempt.promptTokens : typeof attempt.estimatedInputTokens === "number" ? attempt.estimatedInputTokens : 0,
    advertisedTools: Array.isArray(attempt.advertisedTools) ? attempt.advertisedTools.filter((t): t is string => typeof t === "string") : [],
    startedAt: timeOf(attempt.startedAt),
    durationMs: ended && typeof attempt.durationMs === "number" ? attempt.durationMs : 0,
    channels: ended ? { text: object(channels.text), reasoning: object(channels.reasoning), tools: object(channels.tools) } : {},
    outcome: ended
      ? {
          status: status === "succeeded" || status === "completed" ? "completed" : (status as "failed"),
          finishReason: text(attempt.finishReason) || undefined,
          errorCode: text(attempt.errorCode) || undefined,
          providerError: attempt.providerError,
        }
      : undefined,
  };
}

export function createAttemptRelay(deps: { send: DiagnosticsSend; clock?: Clock; intervalMs?: number }): AttemptRelay {
  const clock = deps.clock ?? systemClock;
  const interval = deps.intervalMs ?? RELAY_INTERVAL_MS;
  const runs = new Map<string, { lastAt: number; busy: Promise<void> | null; again: boolean; off: boolean; from: number }>();
  const busy = new Set<Promise<void>>();

  // A record with provider details the log refuses is sent once more
  // without them: the record itself matters more.
  async function send(record: ReturnType<typeof stepRecord>): Promise<void> {
    try {
      await deps.send(record);
    } catch {
      if (record.providerError) await reportStep(deps.send, { ...record, providerError: null });
    }
  }

  // Relays what is new of one attempt; answers whether its final record
  // has gone out.
  async function relayOnce(runId: string, marks: RunMarks, attempt: Json): Promise<boolean> {
    const id = text(attempt.attemptId);
    // A foreground attempt was begun and reported by an executor, which
    // logged its records itself.
    if (!id || text(attempt.origin) === "executor") return true;
    const status = text(attempt.status);
    const ended = status !== "" && !RUNNING.has(status);
    if (!marks.has("started", id)) {
      marks.mark("started", id, clock.now());
      await send(stepRecord(figuresOf(runId, attempt, false)));
    }
    if (ended && !marks.has("final", id)) {
      marks.mark("final", id, clock.now());
      await send(stepRecord(figuresOf(runId, attempt, true)));
    }
    return ended;
  }

  // Pages from the first attempt whose final record has not gone out yet:
  // attempts before it are done for good.
  async function pageThrough(requests: Pick<KernelRequests, "attempts">, runId: string, state: { from: number }): Promise<void> {
    const marks = runMarks(runId);
    let offset: number | null = state.from;
    let firstOpen: number | null = null;
    for (let pages = 0; offset !== null && pages < MAX_PAGES; pages += 1) {
      const page = pageOf(await requests.attempts(runId, offset, PAGE_LIMIT), offset);
      for (const [index, attempt] of page.items.entries()) {
        const done = await relayOnce(runId, marks, attempt);
        if (!done && firstOpen === null) firstOpen = offset + index;
      }
      if (firstOpen === null) state.from = offset + page.items.length;
      offset = page.next;
    }
    if (firstOpen !== null) state.from = firstOpen;
  }

  function run(requests: Pick<KernelRequests, "attempts">, runId: string, force: boolean): void {
    let state = runs.get(runId);
    if (!state) runs.set(runId, (state = { lastAt: -Infinity, busy: null, again: false, off: false, from: 0 }));
    if (state.off) return;
    if (state.busy) {
      if (force) state.again = true;
      return;
    }
    if (!force && clock.now() - state.lastAt < interval) return;
    state.lastAt = clock.now();
    const s = state;
    const done = pageThrough(requests, runId, s)
      .catch((error: { code?: unknown }) => {
        // An engine without the command is not asked again.
        if (error?.code === "unsupported_command") s.off = true;
      })
      .finally(() => {
        s.busy = null;
        busy.delete(done);
        if (s.again) {
          s.again = false;
          run(requests, runId, true);
        }
      });
    s.busy = done;
    busy.add(done);
  }

  return {
    forRun: (requests, runId) => ({ tick: () => run(requests, runId, false), end: () => run(requests, runId, true) }),
    async idle() {
      while (busy.size > 0) await Promise.all([...busy]);
    },
  };
}
