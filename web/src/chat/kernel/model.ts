// A model step of a run the interface executes itself: Claim; BeginAttempt
// (asked again every 100 ms while the engine queues it); the model call,
// its text and reasoning streamed through the escaping writer; progress
// with ReportModel, one at a time; ReportAttempt; then Complete with the
// outcome, or Fail. A codeless failure of BeginAttempt or ReportAttempt is
// sent once more. Each attempt leaves one diagnostics record at its start
// and at its end.
import type { Clock } from "../../models/clock";
import { systemClock } from "../../models/clock";
import { AssistantMarkupWriter } from "../markup/write";
import { engineErrorCode } from "./errors";
import type { WorkItem } from "./poll";
import type { KernelRequests } from "./requests";
import { parseControlAnswer, type ValidationIssue } from "./validators";
import { ModelStepRecorder, reportStep, type DiagnosticsSend, type StepPhase } from "./step-record";

export const QUEUE_RETRY_MS = 100;
const MESSAGE_UNITS = 1024;
const BUDGET_EXCEEDED = "context_budget_exceeded";
const MAX_SHRINKS = 4;
// Failures that only mean the run moved on (paused, withdrawn, taken).
const QUIET = new Set(["run_paused", "work_not_found", "work_not_claimed"]);

// "reset": the call retried, and what this attempt streamed so far is void.
export type ModelDelta = { kind: "text"; text: string } | { kind: "reasoning"; text: string } | { kind: "tool"; characters: number } | { kind: "reset" };

export interface ModelOutcome {
  text: string;
  reasoning?: string;
  toolCalls: unknown[];
  usage?: { inputTokens?: number | null; outputTokens?: number | null; [key: string]: unknown };
  finishReason: string;
  context?: unknown;
  providerRequestId?: string | null;
}

export interface PreparedStep {
  messages: unknown[];
  tools: unknown[];
  advertisedTools: string[];
  modelId: string;
  format: string;
  estimatedInputTokens: number;
  maxOutputTokens?: number;
}

export interface ModelWorkContext {
  requests: KernelRequests;
  // The step input of the item (messages and the step's tools).
  prepare: (item: WorkItem, repair?: { answer: string; issues: readonly ValidationIssue[] }) => PreparedStep;
  // The issues of a contract or review answer (none: it may go as it is).
  check?: (item: WorkItem, outcome: ModelOutcome) => readonly ValidationIssue[] | null;
  // The step again with less of the journal kept, or null when nothing is left to give up.
  shrink?: (item: WorkItem, step: PreparedStep) => PreparedStep | null;
  call: (step: PreparedStep, hooks: { signal: AbortSignal; onDelta: (delta: ModelDelta) => void }) => Promise<ModelOutcome>;
  // Markup for the assistant message as it streams.
  onOutput: (markup: string) => void;
  diagnostics?: DiagnosticsSend;
  clock?: Clock;
  newId?: () => string;
}

// Sent once more when the first try fails without an engine code.
async function twice<T>(send: () => Promise<T>): Promise<T> {
  try {
    return await send();
  } catch (error) {
    if (engineErrorCode(error) !== null) throw error;
    return send();
  }
}

const phaseOf = (item: WorkItem): StepPhase => {
  const phase = item.run?.phase;
  return phase === "contract" || phase === "review" ? phase : "work";
};

function attemptReport(status: string, durationMs: number, outcome: ModelOutcome | null, errorCode: string | null) {
  const usage = outcome?.usage ?? {};
  const count = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : null);
  return {
    version: 1,
    status,
    durationMs,
    errorClass: errorCode ? "model" : null,
    errorCode,
    providerRequestId: outcome?.providerRequestId ?? null,
    usage: {
      inputTokens: count(usage.inputTokens),
      outputTokens: count(usage.outputTokens),
      cachedInputTokens: count(usage.cachedInputTokens),
      reasoningTokens: count(usage.reasoningTokens),
      cacheWriteTokens: count(usage.cacheWriteTokens),
    },
  };
}

type AttemptEnd = { outcome: ModelOutcome } | { error: unknown; code: string; cancelled: boolean };

// One model attempt: admission, the call streamed into the message, the
// reports and the diagnostics records. Failures come back, not thrown,
// except those of the engine's admission.
async function attempt(item: WorkItem, step: PreparedStep, context: ModelWorkContext, signal: AbortSignal): Promise<AttemptEnd | null> {
  const { requests } = context;
  const clock = context.clock ?? systemClock;
  const phase = phaseOf(item);
  const attemptId = (context.newId ?? (() => crypto.randomUUID()))();
  try {
    for (;;) {
      const admission = await twice(() =>
        requests.beginAttempt(item.id, { attemptId, estimatedInputTokens: step.estimatedInputTokens, maxOutputTokens: step.maxOutputTokens }),
      );
      if (!admission?.queued) break;
      await clock.sleep(QUEUE_RETRY_MS, signal);
    }
  } catch (error) {
    if (signal.aborted) return null;
    throw error;
  }

  const recorder = new ModelStepRecorder(
    {
      runId: item.runId,
      turnIndex: typeof item.run?.turnIndex === "number" ? item.run.turnIndex : 0,
      phase,
      format: step.format,
      modelId: step.modelId,
      promptTokens: step.estimatedInputTokens,
      advertisedTools: step.advertisedTools,
    },
    () => clock.now(),
  );
  const diagnostics = context.diagnostics;
  if (diagnostics) await reportStep(diagnostics, recorder.started());
  const started = clock.now();
  const writer = new AssistantMarkupWriter();
  const channels = { text: 0, reasoning: 0, tools: 0 };
  // Progress reports go out one after another, never overlapping.
  let reports: Promise<unknown> = Promise.resolve();
  const reportModel = (status: string) => {
    const report = { version: 1 as const, phase, status, durationMs: clock.now() - started, channels: { ...channels }, inputTokens: step.estimatedInputTokens, outputTokens: 0 };
    reports = reports.then(() => requests.reportModel(item.id, report)).catch(() => undefined);
  };
  context.onOutput(writer.beginAttempt());
  reportModel("started");

  let outcome: ModelOutcome;
  try {
    outcome = await context.call(step, {
      signal,
      onDelta: (delta) => {
        if (delta.kind === "reset") {
          context.onOutput(writer.resetAttempt());
          return;
        }
        if (delta.kind === "tool") {
          channels.tools += delta.characters;
          recorder.packet("tools", delta.characters);
          return;
        }
        channels[delta.kind] += delta.text.length;
        recorder.packet(delta.kind, delta.text.length);
        // Control phases show only their reasoning.
        if (delta.kind === "reasoning") context.onOutput(writer.reasoningDelta(delta.text));
        else if (phase === "work") context.onOutput(writer.textDelta(delta.text));
      },
    });
  } catch (error) {
    context.onOutput(writer.resetAttempt());
    const code = engineErrorCode(error) ?? "model_error";
    const cancelled = signal.aborted;
    if (diagnostics) await reportStep(diagnostics, recorder.finished({ status: cancelled ? "cancelled" : "failed", errorCode: code }));
    await reports;
    await twice(() => requests.reportAttempt(item.id, attemptId, attemptReport(cancelled ? "cancelled" : "failed", clock.now() - started, null, code))).catch(() => undefined);
    return { error, code, cancelled };
  }
  context.onOutput(writer.end());
  if (outcome.usage) context.onOutput(writer.usage({ ...outcome.usage }));
  reportModel("completed");
  await reports;
  await twice(() => requests.reportAttempt(item.id, attemptId, attemptReport("succeeded", clock.now() - started, outcome, null)));
  if (diagnostics) await reportStep(diagnostics, recorder.finished({ status: "completed", finishReason: outcome.finishReason }));
  return { outcome };
}

// A control answer goes to the engine as its one JSON object, without the
// code fence or sentence a model may have put around it; an answer with no
// object in it goes as it is.
function bareControlAnswer(text: string): string {
  const parsed = parseControlAnswer(text);
  return parsed.ok ? JSON.stringify(parsed.value) : text;
}

async function quietly(send: () => Promise<unknown>): Promise<void> {
  try {
    await send();
  } catch (error) {
    if (!QUIET.has(engineErrorCode(error) ?? "")) throw error;
  }
}

export async function runModelWork(item: WorkItem, context: ModelWorkContext, signal: AbortSignal): Promise<void> {
  const { requests } = context;
  const claim = await requests.claim(item.id);
  if (!claim?.claimed) return;
  let step = context.prepare(item);
  let repaired = false;
  let shrunk = 0;
  for (;;) {
    const end = await attempt(item, step, context, signal);
    if (!end) return;
    if ("error" in end) {
      if (end.cancelled) return;
      // A prompt too large for the model: assembled again with less kept.
      const smaller = end.code === BUDGET_EXCEEDED && shrunk < MAX_SHRINKS ? context.shrink?.(item, step) : null;
      if (smaller) {
        shrunk += 1;
        step = smaller;
        continue;
      }
      const message = (end.error instanceof Error ? end.error.message : String(end.error)).slice(0, MESSAGE_UNITS) || end.code;
      await quietly(() => requests.fail(item.id, { code: end.code, message }));
      return;
    }
    // A control answer that fails its checks gets one repair.
    const issues = !repaired && phaseOf(item) !== "work" ? context.check?.(item, end.outcome) : null;
    if (issues && issues.length > 0) {
      repaired = true;
      step = context.prepare(item, { answer: end.outcome.text, issues });
      continue;
    }
    const { providerRequestId: _, ...result } = end.outcome;
    await quietly(() => requests.complete(item.id, phaseOf(item) === "work" ? result : { ...result, text: bareControlAnswer(result.text) }));
    return;
  }
}
