// Which replies offer an error report: those of an engine run that failed,
// except runs the user cancelled, runs waiting for input and the codes of
// runs stopped for the user's sake; an interrupted run only when its model
// or its connection was lost.
import type { ChatMessage } from "../messages";
import type { ReportRun } from "./build";

const ENGINE_ID = "zendrik-kernel-v1";
const FAILED_STATES = new Set(["failed", "blocked", "budget_exhausted"]);
const INTERRUPTED_STATES = new Set(["paused", "interrupted"]);
const REPORTED_INTERRUPTIONS = new Set(["model_unavailable", "connection_lost"]);
const EXCLUDED_CODES = new Set([
  "task_needs_input",
  "task_blocked",
  "user_cancelled",
  "cancelled",
  "permission_required",
  "permission_denied",
  "approval_required",
]);
// The ids the report commands take.
const RUN_ID = /^[A-Za-z0-9_-]{1,64}$/;

interface Run {
  engine?: unknown;
  runId?: unknown;
  state?: unknown;
  startedAt?: unknown;
  errorCode?: unknown;
  interruption?: { reason?: unknown } | null;
  interruptionMessage?: unknown;
  interaction?: { kind?: unknown } | null;
  questions?: { answer?: unknown }[];
  reportBinding?: { provider?: unknown; model?: unknown; accessMode?: unknown };
}

export interface FailedRun extends Omit<ReportRun, "appVersion" | "os"> {
  messageId: string;
  sinceMs?: number;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function startMs(value: unknown): number | undefined {
  const ms = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(ms) && ms >= 0 ? Math.floor(ms) : undefined;
}

export function failedRun(message: ChatMessage): FailedRun | null {
  if (message.role !== "assistant" || message.isCancelled || !message.agentRun) return null;
  const run = message.agentRun as Run;
  const runId = text(run.runId);
  if (run.engine !== ENGINE_ID || !RUN_ID.test(runId)) return null;
  const state = text(run.state);
  const code = text(run.errorCode) || null;
  const reason = text(run.interruption?.reason);
  if (code && EXCLUDED_CODES.has(code)) return null;
  if (INTERRUPTED_STATES.has(state)) {
    if (!REPORTED_INTERRUPTIONS.has(reason)) return null;
  } else if (!FAILED_STATES.has(state)) return null;
  // Waiting for the user's answer is no failure.
  if (run.interaction?.kind === "question" || (run.questions ?? []).some((q) => q && q.answer === undefined)) return null;
  const binding = run.reportBinding ?? {};
  return {
    messageId: message.id,
    runId,
    provider: text(binding.provider) || "unknown",
    model: text(binding.model) || "unknown",
    accessMode: text(binding.accessMode) || "unknown",
    errorCode: code,
    errorMessage: message.errorMessage ?? (text(run.interruptionMessage) || reason),
    sinceMs: startMs(run.startedAt),
  };
}
