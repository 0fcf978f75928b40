// The diagnostics record of one model attempt of an engine run. It is sent
// with agent_kernel_diagnostics when the attempt starts and again when it
// ends; the host checks it against the model-step log's closed schema and
// appends it to that log, and a refusal there never disturbs the run. The
// builder writes only values that schema admits: times in milliseconds,
// the normalised finish reason, the kinds of outcome, identifiers cut to
// their limits.

export type StepPhase = "contract" | "work" | "review";
export type StepChannel = "text" | "reasoning" | "tools";
// "started" while the attempt runs; the kind of a completed step's
// outcome; "cancelled" or "failed".
export type StepStatus =
  | "started"
  | "answer"
  | "actions"
  | "continue"
  | "task_review"
  | "task_contract"
  | "task_source_review"
  | "task_control_invalid"
  | "cancelled"
  | "failed";
export type FinishReason = "none" | "stop" | "length" | "tool_calls" | "other";

export interface ChannelFigures {
  packets: number;
  characters: number;
  // Milliseconds from the start of the attempt to the first and the last
  // packet of the channel; null while none has arrived.
  firstMs: number | null;
  lastMs: number | null;
}

// The provider's error details as the log admits them.
export interface StepProviderError {
  source: "http" | "stream";
  messageHint: string;
  status?: number | null;
  code?: string | null;
  type?: string | null;
  traceId?: string | null;
  reason?: string | null;
  providerName?: string | null;
}

export interface ModelStepRecord {
  version: 1;
  runId: string;
  turnIndex: number;
  phase: StepPhase;
  format: "compatible" | "ollama" | "responses";
  modelId: string;
  promptTokens: number;
  startedAt: number;
  durationMs: number;
  channels: Record<StepChannel, ChannelFigures>;
  finishReason: FinishReason;
  status: StepStatus;
  errorCode: string | null;
  providerError: StepProviderError | null;
  advertisedTools: string[];
  attemptId?: string;
}

export interface StepAttempt {
  runId: string;
  turnIndex: number;
  phase: StepPhase;
  format: string;
  modelId: string;
  promptTokens?: number;
  advertisedTools: readonly string[];
  attemptId?: string;
}

// How an attempt ended: "completed" (its kind of outcome is then taken from
// the phase and the finish reason) or one of the record's own statuses.
export interface StepOutcome {
  status: "completed" | Exclude<StepStatus, "started">;
  finishReason?: string;
  errorCode?: string;
  providerError?: unknown;
}

// Everything a record is made of, as measured.
export interface StepFigures extends StepAttempt {
  startedAt: number;
  durationMs: number;
  channels: Partial<Record<StepChannel, Partial<ChannelFigures>>>;
  outcome?: StepOutcome;
}

const emptyChannel = (): ChannelFigures => ({ packets: 0, characters: 0, firstMs: null, lastMs: null });
const OUTCOMES = new Set<string>(["answer", "actions", "continue", "task_review", "task_contract", "task_source_review", "task_control_invalid", "cancelled", "failed"]);
const MESSAGE_HINTS = new Set(["tools_unsupported", "reasoning_parameter", "output_limit", "context_limit", "tool_history", "other"]);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const count = (value: unknown, max: number) => (typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(0, Math.floor(value))) : 0);
const maybeCount = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null);

// Identifier characters only (others become "_"), at most `max`.
function identifier(value: unknown, max: number): string {
  return (typeof value === "string" ? value : "").replace(/[^A-Za-z0-9\-./:_]/g, "_").slice(0, max);
}

function formatOf(format: string): ModelStepRecord["format"] {
  if (/ollama/i.test(format)) return "ollama";
  if (/responses/i.test(format)) return "responses";
  return "compatible";
}

export function finishReasonOf(reason: unknown): FinishReason {
  if (typeof reason !== "string" || reason === "" || reason === "none") return "none";
  if (["stop", "end_turn", "stop_sequence", "eos"].includes(reason)) return "stop";
  if (["length", "max_tokens", "max_output_tokens"].includes(reason)) return "length";
  if (["tool_calls", "tool_use", "function_call"].includes(reason)) return "tool_calls";
  return "other";
}

function statusOf(outcome: StepOutcome | undefined, phase: StepPhase, finish: FinishReason): StepStatus {
  if (!outcome) return "started";
  if (OUTCOMES.has(outcome.status)) return outcome.status as StepStatus;
  if (outcome.status !== "completed") return "failed";
  if (phase === "contract") return "task_contract";
  if (phase === "review") return "task_review";
  return finish === "tool_calls" ? "actions" : "answer";
}

// Used channels keep their figures within the attempt's duration; anything
// else is an empty channel.
function channelOf(figures: Partial<ChannelFigures> | undefined, durationMs: number): ChannelFigures {
  const packets = count(figures?.packets, 33_554_432);
  const characters = count(figures?.characters, 33_554_432);
  const first = maybeCount(figures?.firstMs);
  const last = maybeCount(figures?.lastMs);
  if (packets === 0 || characters === 0 || first === null) return emptyChannel();
  const firstMs = Math.min(first, durationMs);
  return { packets, characters, firstMs, lastMs: Math.min(Math.max(last ?? firstMs, firstMs), durationMs) };
}

function providerErrorOf(value: unknown): StepProviderError | null {
  const e = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  if (!e || (e.source !== "http" && e.source !== "stream") || !MESSAGE_HINTS.has(String(e.messageHint))) return null;
  const out: StepProviderError = { source: e.source, messageHint: String(e.messageHint) };
  if (typeof e.status === "number" && e.status >= 400 && e.status <= 599) out.status = e.status;
  for (const key of ["code", "type", "reason", "providerName"] as const) if (typeof e[key] === "string" && e[key]) out[key] = e[key] as string;
  if (typeof e.traceId === "string" && UUID.test(e.traceId)) out.traceId = e.traceId;
  return out;
}

function attemptIdOf(id: string | undefined): string | undefined {
  if (!id) return undefined;
  const uuid = id.startsWith("attempt:") ? id.slice(8) : id;
  return UUID.test(uuid) ? `attempt:${uuid}` : undefined;
}

// The record of one attempt from its figures.
export function stepRecord(figures: StepFigures): ModelStepRecord {
  const durationMs = count(figures.durationMs, Number.MAX_SAFE_INTEGER);
  const outcome = figures.outcome;
  const finishReason = finishReasonOf(outcome?.finishReason);
  const status = statusOf(outcome, figures.phase, finishReason);
  const errorCode = outcome?.errorCode ? identifier(outcome.errorCode, 64) || null : null;
  const providerError = status === "failed" && errorCode ? providerErrorOf(outcome?.providerError) : null;
  const attemptId = attemptIdOf(figures.attemptId);
  const tools = figures.advertisedTools.map((tool) => identifier(tool, 64)).filter(Boolean).slice(0, 128);
  return {
    version: 1,
    runId: identifier(figures.runId, 128),
    turnIndex: count(figures.turnIndex, 1_000_000),
    phase: figures.phase,
    format: formatOf(figures.format),
    modelId: identifier(figures.modelId, 128) || "unknown",
    promptTokens: count(figures.promptTokens, 16_777_216),
    startedAt: count(figures.startedAt, Number.MAX_SAFE_INTEGER),
    durationMs,
    channels: {
      text: channelOf(figures.channels.text, durationMs),
      reasoning: channelOf(figures.channels.reasoning, durationMs),
      tools: channelOf(figures.channels.tools, durationMs),
    },
    finishReason,
    status,
    errorCode,
    providerError,
    advertisedTools: tools,
    ...(attemptId ? { attemptId } : {}),
  };
}

export class ModelStepRecorder {
  private readonly startMs: number;
  private readonly channels: Record<StepChannel, ChannelFigures> = { text: emptyChannel(), reasoning: emptyChannel(), tools: emptyChannel() };
  private outcome: StepOutcome | undefined;
  private endMs: number | undefined;

  constructor(
    private readonly attempt: StepAttempt,
    private readonly now: () => number = Date.now,
  ) {
    this.startMs = now();
  }

  // One streamed packet of a channel, with its length in characters.
  packet(channel: StepChannel, characters: number): void {
    const figures = this.channels[channel];
    const at = this.now() - this.startMs;
    figures.packets += 1;
    figures.characters += characters;
    if (figures.firstMs === null) figures.firstMs = at;
    figures.lastMs = at;
  }

  // The record while the attempt runs (its first report).
  started(): ModelStepRecord {
    return this.record();
  }

  // The record of the ended attempt; the first outcome given holds.
  finished(outcome: StepOutcome): ModelStepRecord {
    if (!this.outcome) {
      this.outcome = outcome;
      this.endMs = this.now();
    }
    return this.record();
  }

  private record(): ModelStepRecord {
    return stepRecord({
      ...this.attempt,
      startedAt: this.startMs,
      durationMs: Math.max(0, (this.endMs ?? this.now()) - this.startMs),
      channels: this.channels,
      outcome: this.outcome,
    });
  }
}

export type DiagnosticsSend = (record: ModelStepRecord) => Promise<unknown>;

// Sends a record; the log is best effort, so a refusal is swallowed.
export async function reportStep(send: DiagnosticsSend, record: ModelStepRecord): Promise<void> {
  try {
    await send(record);
  } catch {
    // The host may have no log folder; the run goes on.
  }
}
