// The view of an engine run that a foreground model step is assembled from,
// as the engine hands it over with the model work item.
import type { TaskContract } from "../validators";

export type StepPhase = "contract" | "work" | "review";

export interface Counter {
  used: number;
  limit: number;
}

export interface ToolReceipt {
  status: "succeeded" | "failed" | "cancelled" | "outcome_unknown";
  data?: unknown;
  error?: { code?: string; message?: string };
}

export interface JournalToolCall {
  id: string; // the operation id
  name: string;
  arguments: string | Record<string, unknown>;
}

export type JournalStep =
  | { kind: "model"; content: string; reasoning?: string; toolCalls?: JournalToolCall[] }
  | { kind: "tool"; callId: string; receipt?: ToolReceipt };

export interface JournalTurn {
  index: number; // zero-based, global
  steps: JournalStep[];
}

export interface RunAnswer {
  questionId: string;
  kind: "clarification" | "confirmation";
  question: string;
  answer: string;
  turnIndex: number;
  answeredAt?: string;
}

export interface RunSteering {
  id: string;
  text: string;
  turnIndex?: number;
}

export interface SavedContentPart {
  type: string;
  text?: string;
  image_url?: { url: string; detail?: string };
}

export interface SavedMessage {
  role: string;
  content: string | SavedContentPart[];
}

export interface CompletionCheck {
  id: string;
  kind: string;
  toolId: string;
  arguments: Record<string, unknown>;
  afterMutations?: boolean;
}

export interface RunTask {
  version?: number;
  phase?: StepPhase;
  contract?: TaskContract | null;
  plan?: { id: string; title: string; status: string }[] | null;
  finalText?: string;
  reviewCount?: number;
}

export interface RunView {
  id: string;
  phase: StepPhase;
  turnIndex: number;
  counters: { steps: Counter; modelRequests: Counter; stalledTurns: Counter };
  task: RunTask | null;
  // historyWindowStart is absent when the engine keeps no window for the run.
  journal: { turns: JournalTurn[]; historyWindowStart?: number; compactionMark?: number };
  answers: RunAnswer[];
  steering: RunSteering[];
  request: { text?: string; messages?: SavedMessage[]; [key: string]: unknown };
  config: {
    profile?: string;
    completion?: { maxRepairs?: number; mutationToolIds?: string[]; checks?: CompletionCheck[] };
    [key: string]: unknown;
  };
  // The engine's own notes for the closing message, when it gives them.
  notes?: string[];
  workingSummary?: { task?: string; [key: string]: unknown } | null;
  // Final answers refused so far for a missing completion check.
  rejectedFinalAnswers?: number;
}

export class StepInputError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = "StepInputError";
  }
}
