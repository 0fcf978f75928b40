// What the last run of a chat waits on, read from its reply's run record:
// an open question of a blocked run, or a pause at the task's limits.
import type { AgentQuestion } from "../activity";
import type { ReachedLimit } from "../budget";
import type { ChatMessage } from "../messages";

export const RUN_PANEL_TEXTS = {
  budgetReached: "Достигнут лимит задачи. Чтобы продолжить, поднимите лимит.",
  continueTask: "Продолжить задачу",
} as const;

interface RunRecord {
  runId?: unknown;
  state?: unknown;
  interruption?: { reason?: unknown; limit?: unknown } | null;
  interaction?: { kind?: unknown; questionId?: unknown } | null;
  questions?: unknown;
}

interface QuestionRecord {
  id?: unknown;
  kind?: unknown;
  question?: unknown;
  options?: unknown;
  status?: unknown;
  answer?: unknown;
}

export interface RunQuestion {
  messageId: string;
  question: AgentQuestion;
}

export interface BudgetPause {
  messageId: string;
  limit: ReachedLimit | null;
}

// The last reply that carries a run, with its record.
function lastRun(messages: readonly ChatMessage[]): { id: string; run: RunRecord } | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i];
    if (m.role === "assistant" && m.agentRun && typeof (m.agentRun as RunRecord).runId === "string") return { id: m.id, run: m.agentRun as RunRecord };
  }
  return null;
}

const isOpen = (q: QuestionRecord) => (q.status === undefined ? q.answer === undefined || q.answer === null : q.status === "open");

// The question a blocked run waits on: the one its interaction names, else
// the first still open.
export function runQuestion(messages: readonly ChatMessage[]): RunQuestion | null {
  const last = lastRun(messages);
  if (!last || last.run.state !== "blocked") return null;
  const questions = (Array.isArray(last.run.questions) ? last.run.questions : []) as QuestionRecord[];
  const named = last.run.interaction?.kind === "question" ? last.run.interaction.questionId : undefined;
  const found = questions.find((q) => typeof q.id === "string" && (named === undefined ? isOpen(q) : q.id === named && isOpen(q)));
  if (!found || typeof found.question !== "string") return null;
  const options = Array.isArray(found.options) ? found.options.filter((o): o is string => typeof o === "string") : [];
  return {
    messageId: last.id,
    question: {
      id: found.id as string,
      kind: found.kind === "confirmation" ? "confirmation" : "clarification",
      question: found.question,
      options,
    },
  };
}

// The agent engine names the limit by the budget's field; the dialog by
// what the user raises.
const LIMITS: Record<string, ReachedLimit> = {
  time: "time",
  activeMs: "time",
  requests: "requests",
  modelRequests: "requests",
  tokens: "tokens",
  totalTokens: "tokens",
  cost: "cost",
  spendRub: "cost",
};

// The limit a run stopped at, by the dialog's name; null when unknown.
export const reachedLimit = (limit: unknown): ReachedLimit | null => (typeof limit === "string" && Object.hasOwn(LIMITS, limit) ? LIMITS[limit] : null);

// The last run paused at one of its limits.
export function budgetPause(messages: readonly ChatMessage[]): BudgetPause | null {
  const last = lastRun(messages);
  if (!last || last.run.state !== "paused" || last.run.interruption?.reason !== "budget") return null;
  return { messageId: last.id, limit: reachedLimit(last.run.interruption.limit) };
}
