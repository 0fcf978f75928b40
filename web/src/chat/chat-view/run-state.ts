// What the last run of a chat waits on, read from its reply's run record:
// an open question of a blocked run.
import type { AgentQuestion } from "../activity";
import type { ChatMessage } from "../messages";

interface RunRecord {
  runId?: unknown;
  state?: unknown;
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
