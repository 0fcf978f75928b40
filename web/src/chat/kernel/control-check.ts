// The checks of a control step's answer before it goes to the engine: a
// contract step must answer a valid task contract, a review step a valid
// review of the run's contract whose evidence names operations of the
// journal. The issues found (at most 12) go back to the model for one repair.
import type { ModelOutcome } from "./model";
import type { WorkItem } from "./poll";
import { taskVersion, type RunView } from "./step-input";
import { parseControlAnswer, validateTaskContract, validateTaskReview, type ValidationIssue } from "./validators";

// The operation ids a review may cite: every tool call of the journal.
function journalOperations(run: RunView): Set<string> {
  const ids = new Set<string>();
  for (const turn of run.journal?.turns ?? []) {
    for (const step of turn.steps ?? []) if (step.kind === "tool" && typeof step.callId === "string") ids.add(step.callId);
  }
  return ids;
}

// The issues of a control answer; null for a work step, a valid answer, or a
// review whose contract the run does not hold (the engine judges it then).
export function controlIssues(item: WorkItem, outcome: Pick<ModelOutcome, "text">): readonly ValidationIssue[] | null {
  const run = item.run as unknown as RunView | undefined;
  if (!run || (run.phase !== "contract" && run.phase !== "review")) return null;
  const parsed = parseControlAnswer(outcome.text);
  if (!parsed.ok) return parsed.issues;
  const version = taskVersion(run);
  if (run.phase === "contract") {
    const checked = validateTaskContract(parsed.value, version);
    return checked.ok ? null : checked.issues;
  }
  const contract = run.task?.contract;
  if (!contract || !Array.isArray(contract.requirements)) return null;
  const checked = validateTaskReview(parsed.value, contract, version, journalOperations(run));
  return checked.ok ? null : checked.issues;
}
