// The panel's actions on the kernel and the bridge: the run's attempts, the
// MCP road and the manual import each ending in one ReconcileHistory with a
// fresh reconciliation id, followed by a Snapshot of the run.
import type { KernelScope } from "../kernel/requests";
import { importedBatch } from "./manual";
import { readHistoryMcp, type AuxiliaryRequests, type McpBridge } from "./mcp";
import { LIMITS, attemptsOf, outcomeOf, type Attempt, type HistoryBatch, type Outcome } from "./records";
import { HistoryError } from "./texts";
import { readToken, tokenKey, type SecretBridge } from "./token";

export interface HistoryRequests extends AuxiliaryRequests {
  attempts(runId: string, offset?: number, limit?: number): Promise<unknown>;
  reconcileHistory(runId: string, reconciliationId: string, batch: unknown): Promise<unknown>;
  reconciliations(runId: string): Promise<unknown>;
  snapshot(runId: string): Promise<unknown>;
}

export type RezivBridge = SecretBridge & McpBridge;

export interface HistoryRun {
  runId: string;
  chatId: string;
  scope: KernelScope;
  profile: string;
  upstream: string;
}

export interface HistoryContext {
  run: HistoryRun;
  requests: HistoryRequests;
  bridge: RezivBridge;
  onSnapshot?: (snapshot: unknown) => void;
  newId?: () => string;
  now?: () => number;
}

export interface Reconciled {
  outcome: Outcome | null;
  error: HistoryError | null;
}

export const runTokenKey = (run: HistoryRun) => tokenKey(run.scope.accountId, run.scope.workspaceId, run.upstream);

export async function runAttempts(context: HistoryContext): Promise<Attempt[]> {
  return attemptsOf(await context.requests.attempts(context.run.runId, 0, LIMITS.records));
}

async function send(context: HistoryContext, batch: HistoryBatch): Promise<Outcome | null> {
  const newId = context.newId ?? (() => crypto.randomUUID());
  const answer = await context.requests.reconcileHistory(context.run.runId, newId(), batch);
  // The run's accounting changed: the chat shows the refreshed run. A
  // failed refresh leaves the reconciliation done.
  const snapshot = await context.requests.snapshot(context.run.runId).catch(() => null);
  if (snapshot) context.onSnapshot?.(snapshot);
  return outcomeOf(answer);
}

export async function reconcileMcp(context: HistoryContext, signal?: AbortSignal): Promise<Reconciled> {
  const token = await readToken(context.bridge, runTokenKey(context.run));
  if (token === null) throw new HistoryError("history_token");
  const attempts = await runAttempts(context);
  const { batch, error } = await readHistoryMcp(
    { ...context.run, token, attempts },
    { requests: context.requests, mcp: context.bridge, signal, newId: context.newId, now: context.now },
  );
  return { outcome: await send(context, batch), error };
}

export async function reconcileImport(context: HistoryContext, text: string): Promise<Reconciled> {
  return { outcome: await send(context, importedBatch(text)), error: null };
}

export async function savedReconciliation(context: HistoryContext): Promise<Outcome | null> {
  return outcomeOf(await context.requests.reconciliations(context.run.runId));
}
