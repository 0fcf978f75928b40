// The result actions of a run, offered under its reply: checking
// an action whose outcome is unknown, the result storage and its pins, the
// background jobs, and the research package of a research run. Each goes
// to the engine with the run's id and the action's own fields.
import type { KernelRequests } from "../kernel/requests";

export type ResultCommand =
  | "ReconcileEffect"
  | "ResultStorage"
  | "ArchiveResults"
  | "IncreaseResultQuota"
  | "PinResults"
  | "Jobs"
  | "CancelJob"
  | "JobOutput"
  | "IncreaseJobQuota";

type Requests = Pick<
  KernelRequests,
  | "reconcileEffect"
  | "resultStorage"
  | "archiveResults"
  | "increaseResultQuota"
  | "pinResults"
  | "jobs"
  | "cancelJob"
  | "jobOutput"
  | "increaseJobQuota"
  | "exportResearch"
  | "verifyResearch"
>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number | undefined => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : undefined);

// Sends `command` for the run `runId`; `newId` names a reconciliation when
// the caller gave none ("reconcile:" + a UUID).
export function sendResultAction(
  requests: Requests,
  runId: string,
  command: ResultCommand,
  fields: Record<string, unknown>,
  newId: () => string,
): Promise<unknown> {
  switch (command) {
    case "ReconcileEffect":
      return requests.reconcileEffect(runId, text(fields.operationId), text(fields.reconciliationId) || `reconcile:${newId()}`);
    case "ResultStorage":
      return requests.resultStorage();
    case "ArchiveResults":
      return requests.archiveResults();
    case "IncreaseResultQuota":
      return requests.increaseResultQuota();
    case "PinResults":
      return requests.pinResults(runId, fields.pinned === true);
    case "Jobs":
      return requests.jobs(runId);
    case "CancelJob":
      return requests.cancelJob(runId, text(fields.jobId));
    case "JobOutput":
      return requests.jobOutput(runId, text(fields.jobId), count(fields.offset), count(fields.limit));
    case "IncreaseJobQuota":
      return requests.increaseJobQuota(runId);
  }
}

// The research package of a research run: exported, or with `packageId`
// verified.
export function sendResearchPackage(requests: Requests, runId: string, chatId: string, packageId?: string): Promise<unknown> {
  return packageId === undefined ? requests.exportResearch(runId, chatId) : requests.verifyResearch(runId, chatId, packageId);
}
