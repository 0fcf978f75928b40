// The diagnostics record of one model attempt that the interface performs
// for an engine run. It is sent with agent_kernel_diagnostics when the
// attempt starts and again when it ends; the host appends it to the
// model-step log, and a refusal there never disturbs the run.

export type StepPhase = "contract" | "work" | "review";
export type StepChannel = "text" | "reasoning" | "tools";
export type StepStatus = "started" | "completed" | "failed" | "cancelled";

export interface ChannelFigures {
  packets: number;
  characters: number;
  // Milliseconds from the start of the attempt to the first and the last
  // packet of the channel; null while none has arrived.
  firstMs: number | null;
  lastMs: number | null;
}

export interface ModelStepRecord {
  version: 1;
  runId: string;
  turnIndex: number;
  phase: StepPhase;
  format: string;
  modelId: string;
  promptTokens: number | null;
  startedAt: string;
  durationMs: number;
  channels: Record<StepChannel, ChannelFigures>;
  finishReason: string | null;
  status: StepStatus;
  errorCode: string | null;
  providerError: string | null;
  advertisedTools: string[];
}

export interface StepAttempt {
  runId: string;
  turnIndex: number;
  phase: StepPhase;
  format: string;
  modelId: string;
  promptTokens?: number;
  advertisedTools: readonly string[];
}

export interface StepOutcome {
  status: Exclude<StepStatus, "started">;
  finishReason?: string;
  errorCode?: string;
  providerError?: string;
}

const emptyChannel = (): ChannelFigures => ({ packets: 0, characters: 0, firstMs: null, lastMs: null });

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
    const outcome = this.outcome;
    const channel = (c: ChannelFigures) => ({ ...c });
    return {
      version: 1,
      runId: this.attempt.runId,
      turnIndex: this.attempt.turnIndex,
      phase: this.attempt.phase,
      format: this.attempt.format,
      modelId: this.attempt.modelId,
      promptTokens: this.attempt.promptTokens ?? null,
      startedAt: new Date(this.startMs).toISOString(),
      durationMs: Math.max(0, (this.endMs ?? this.now()) - this.startMs),
      channels: { text: channel(this.channels.text), reasoning: channel(this.channels.reasoning), tools: channel(this.channels.tools) },
      finishReason: outcome?.finishReason ?? null,
      status: outcome?.status ?? "started",
      errorCode: outcome?.errorCode ?? null,
      providerError: outcome?.providerError ?? null,
      advertisedTools: [...this.attempt.advertisedTools],
    };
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
