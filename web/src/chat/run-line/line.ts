// What the line under a run says about how the run stands, read from the
// reply's run record: an action whose outcome is unknown, a pause on its
// way, the connection's shared daily limit, a reached task limit, a pause
// after the check of an action's outcome, or a pause with its reason.
import { reachedLimit, type ReachedLimit } from "../budget";
import { ENGINE_ERROR_TEXTS } from "../kernel/errors";
import { LINE_TEXTS } from "./texts";

export interface RunRecord {
  runId?: unknown;
  state?: unknown;
  executor?: unknown;
  pauseRequested?: unknown;
  errorCode?: unknown;
  interruption?: { reason?: unknown; limit?: unknown; message?: unknown; outcome?: unknown } | null;
  interruptionMessage?: unknown;
  unknownEffect?: { label?: unknown; operationId?: unknown } | null;
  execution?: unknown;
  executionBudget?: unknown;
}

export type LineState =
  | { kind: "unknown"; label: string; operationId: string }
  | { kind: "stopping" }
  | { kind: "shared" }
  | { kind: "limit"; limit: ReachedLimit | null; paused: boolean }
  | { kind: "reconciled"; outcome: "changed" | "absent" | null }
  | { kind: "stopped"; reason: string };

const SHARED = new Set(["shared_budget", "shared_budget_reached"]);
const USER_PAUSE = new Set(["paused", "user", "user_paused"]);

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function lineState(run: RunRecord): LineState | null {
  const reason = text(run.interruption?.reason);
  if (run.state === "blocked" && run.unknownEffect && text(run.unknownEffect.operationId))
    return { kind: "unknown", label: text(run.unknownEffect.label), operationId: text(run.unknownEffect.operationId) };
  if (run.state === "stopping" || (run.pauseRequested === true && (run.state === "running" || run.state === "queued"))) return { kind: "stopping" };
  if (SHARED.has(reason) || run.errorCode === "shared_budget_reached") return { kind: "shared" };
  if (reason === "budget") return { kind: "limit", limit: reachedLimit(run.interruption?.limit), paused: run.state === "paused" };
  if (run.state === "paused" && reason === "reconciled") return { kind: "reconciled", outcome: reconciledOutcome(run.interruption?.outcome) };
  if (run.state === "paused") return { kind: "stopped", reason: stopReason(run, reason) };
  return null;
}

// A run paused after a check of its action's outcome: what the check found.
const reconciledOutcome = (outcome: unknown) => (outcome === "changed" || outcome === "absent" ? outcome : null);

// A pause's reason as the user reads it: the engine's message, the text of
// a known code, else the code itself.
function stopReason(run: RunRecord, reason: string): string {
  const message = text(run.interruptionMessage) || text(run.interruption?.message);
  if (message) return message;
  if (USER_PAUSE.has(reason) || reason === "") return LINE_TEXTS.stoppedByUser;
  if (reason === "result_storage") return LINE_TEXTS.stoppedByStorage;
  return Object.hasOwn(ENGINE_ERROR_TEXTS, reason) ? ENGINE_ERROR_TEXTS[reason] : reason;
}

export function lineText(state: LineState): string {
  switch (state.kind) {
    case "unknown":
      return state.label ? `${LINE_TEXTS.unknownEffect}: ${state.label}` : LINE_TEXTS.unknownEffect;
    case "stopping":
      return LINE_TEXTS.stopping;
    case "shared":
      return LINE_TEXTS.sharedBudget;
    case "limit":
      return state.limit === null
        ? LINE_TEXTS.limitOther
        : { time: LINE_TEXTS.limitTime, tokens: LINE_TEXTS.limitTokens, cost: LINE_TEXTS.limitCost, requests: LINE_TEXTS.limitRequests }[state.limit];
    case "reconciled":
      if (state.outcome === "changed") return LINE_TEXTS.effectChanged;
      if (state.outcome === "absent") return LINE_TEXTS.effectAbsent;
      return `${LINE_TEXTS.stopped}: ${LINE_TEXTS.stoppedAfterCheck}`;
    case "stopped":
      return `${LINE_TEXTS.stopped}: ${state.reason}`;
  }
}

export const isBackground = (run: RunRecord) => run.executor === "background-v1" || (run.execution as { executor?: unknown } | null | undefined)?.executor === "background-v1";
