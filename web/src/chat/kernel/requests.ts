// One typed wrapper per kernel command the interface sends. Each wrapper
// names exactly the keys the native gate admits for its command (besides
// "command" and "scope"): a stray key would make the gate refuse the whole
// request. Work-item commands carry the client's executor id.
import { kernelRequest, type KernelInvoke } from "../../models/kernel-request";

export interface KernelScope {
  accountId: string;
  workspaceId: string;
}

export const WORKSPACE_ID = "desktop";

export function kernelScope(accountId: string): KernelScope {
  return { accountId, workspaceId: WORKSPACE_ID };
}

// A run is keyed by account, workspace and chat: one active run per chat.
export function runKey(scope: KernelScope, chatId: string): string {
  return JSON.stringify([scope.accountId, scope.workspaceId, chatId]);
}

export interface StartRequest {
  text: string;
  messages: unknown[];
  tools: unknown[];
  binding: Record<string, unknown>;
  userInput?: unknown;
  sourcePaths?: unknown;
  toolRoutes: unknown[];
  assistantId: string;
  storageKey: string;
}

export interface ModelReport {
  version: 1;
  phase: string;
  status: string;
  durationMs: number;
  channels: unknown;
  inputTokens: number;
  outputTokens: number;
}

export interface FailError {
  code: string;
  message: string;
  adjustment?: unknown;
}

export type EngineToolCommand = "ExploreProject" | "ResearchWeb" | "ReadFile" | "WriteFile" | "ReadSource" | "ReadResearchFile";
export type AuxiliaryCategory = "probe" | "review" | "catalog" | "history" | "compaction";

// Drops keys whose value is undefined, so optional fields are left out
// rather than sent as null.
function defined(fields: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) if (value !== undefined) out[key] = value;
  return out;
}

export type KernelRequests = ReturnType<typeof createRequests>;

export function createRequests(invoke: KernelInvoke, scope: KernelScope, executorId: string) {
  const send = <T = unknown>(command: string, fields: Record<string, unknown> = {}) =>
    kernelRequest<T>(invoke, { command, scope, ...defined(fields) });
  const work = <T = unknown>(command: string, workId: string, fields: Record<string, unknown> = {}) =>
    send<T>(command, { workId, executorId, ...fields });
  return {
    scope,
    executorId,
    // For modules that build their own payloads (the result store).
    invoke,
    start: (fields: { commandId: string; chatId: string; request: StartRequest; config: Record<string, unknown> }) =>
      send("Start", { commandId: fields.commandId, chatId: fields.chatId, request: defined({ ...fields.request }), config: fields.config }),
    resume: (runId: string, interruptionId: string, executionBudget?: unknown) => send("Resume", { runId, interruptionId, executionBudget }),
    answer: (runId: string, questionId: string, answer: string, sourcePaths?: unknown) => send("Answer", { runId, questionId, answer, sourcePaths }),
    steer: (runId: string, inputId: string, text: string) => send("Steer", { runId, inputId, text }),
    pause: (runId: string) => send("Pause", { runId }),
    cancel: (runId: string) => send("Cancel", { runId }),
    list: (chatId: string) => send<{ runs?: unknown[] }>("List", { chatId }),
    snapshot: (runId: string) => send("Snapshot", { runId }),
    // The run's events after the cursor (-1: from the first).
    events: (runId: string, afterSequence: number) => send<{ events?: unknown[]; sequence?: number }>("Events", { runId, afterSequence }),
    history: (runId: string, kind: "turns" | "evidence", offset?: number, limit?: number) => send("History", { runId, kind, offset, limit }),
    recover: (runId: string) => send("Recover", { runId, executorId }),
    work: (runId: string) => send<{ work?: unknown[] }>("Work", { runId, executorId }),
    claim: (workId: string) => work<{ claimed?: boolean }>("Claim", workId),
    complete: (workId: string, result: unknown) => work("Complete", workId, { result }),
    fail: (workId: string, error: FailError) => work("Fail", workId, { error: defined({ ...error }) }),
    permitWork: (workId: string, allowed: boolean, permit?: string) => work("PermitWork", workId, { allowed, permit }),
    beginAttempt: (
      workId: string,
      fields: { attemptId: string; estimatedInputTokens: number; contextEstimateScale?: number; maxOutputTokens?: number },
    ) =>
      work<{ queued?: boolean }>("BeginAttempt", workId, {
        attemptId: fields.attemptId,
        estimatedInputTokens: fields.estimatedInputTokens,
        contextEstimateScale: fields.contextEstimateScale,
        maxOutputTokens: fields.maxOutputTokens,
      }),
    reportAttempt: (workId: string, attemptId: string, report: unknown) => work("ReportAttempt", workId, { attemptId, report }),
    reportModel: (workId: string, report: ModelReport) => work("ReportModel", workId, { report }),
    storeToolResultPart: (workId: string, text: string) => work("StoreToolResultPart", workId, { part: { kind: "text", index: 0, text } }),
    engineTool: (command: EngineToolCommand, workId: string) => work(command, workId),
    refreshMailTools: (runId: string) => send("RefreshMailTools", { runId }),
    undoFiles: (runId: string, chatId: string, checkpointId: string) => send("UndoFiles", { runId, chatId, checkpointId }),
    reconcileEffect: (runId: string, operationId: string, reconciliationId: string) => send("ReconcileEffect", { runId, operationId, reconciliationId }),
    // The three result-store actions act on the scope's store: the gate
    // admits no run for them.
    resultStorage: () => send("ResultStorage"),
    archiveResults: () => send("ArchiveResults"),
    increaseResultQuota: () => send("IncreaseResultQuota"),
    pinResults: (runId: string, pinned: boolean) => send("PinResults", { runId, pinned }),
    jobs: (runId: string) => send("Jobs", { runId }),
    cancelJob: (runId: string, jobId: string) => send("CancelJob", { runId, jobId }),
    jobOutput: (runId: string, jobId: string, offset?: number, limit?: number) => send("JobOutput", { runId, jobId, offset, limit }),
    increaseJobQuota: (runId: string) => send("IncreaseJobQuota", { runId }),
    attempts: (runId: string, offset?: number, limit?: number) => send("Attempts", { runId, offset, limit }),
    reconcileHistory: (runId: string, reconciliationId: string, batch: unknown) => send("ReconcileHistory", { runId, reconciliationId, batch }),
    reconciliations: (runId: string) => send("Reconciliations", { runId }),
    exportResearch: (runId: string, chatId: string) => send("ExportResearch", { runId, chatId }),
    verifyResearch: (runId: string, chatId: string, packageId: string) => send("VerifyResearch", { runId, chatId, packageId }),
    // With a run, the admitted request is counted in that run's accounting.
    beginAuxiliary: (category: AuxiliaryCategory, httpAllowance: number, reservationId: string, runId?: string) =>
      send<{ admitted?: boolean; code?: string; message?: string }>("BeginAuxiliary", { category, httpAllowance, reservationId, runId }),
  };
}
