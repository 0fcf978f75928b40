// How a finished reply's work ended, for the fold of its work stream.
import { rowOf } from "../activity/rows";
import type { StreamOutcome } from "../activity/groups";
import type { AssistantMessage } from "../messages";
import type { ExecItem } from "./stream";

type Run = { state?: string; interaction?: { kind?: string } | null; questions?: { answer?: unknown }[] };

const STOPPED_STATES = new Set(["cancelled", "canceled", "stopped"]);

export function streamOutcome(message: AssistantMessage): StreamOutcome {
  const run = (message.agentRun ?? {}) as Run;
  if (message.isCancelled || STOPPED_STATES.has(run.state ?? "")) return "stopped";
  if (message.isError || run.state === "failed") return "failed";
  if (run.state === "blocked" && (run.interaction?.kind === "question" || (run.questions ?? []).some((q) => q.answer === undefined))) return "question";
  return "completed";
}

export const failedRows = (items: readonly ExecItem[]) => items.filter((item) => rowOf(item, false).state === "failed").length;

// The notes of a run's completed progress steps.
export const progressNotes = (items: readonly ExecItem[]) =>
  items.flatMap((item) => {
    if (item.kind !== "progress" || item.status !== "completed") return [];
    const note = typeof item.summary === "string" && item.summary !== "" ? item.summary : typeof item.text === "string" ? item.text : "";
    return note ? [note] : [];
  });
