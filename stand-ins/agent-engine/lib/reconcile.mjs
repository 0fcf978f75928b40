// Reconciliation of what a run cannot know by itself. ReconcileEffect
// decides an operation whose outcome is unknown by looking at the file a
// checkpointed write would have changed; nothing is ever performed again.
// ReconcileHistory merges the provider's usage history into the run's
// attempts (the larger known value wins); Reconciliations shows the last.
import { findRoute, projectRoot } from './routing.mjs';
import { locate, readExisting, realRoot, sha256 } from './confined.mjs';
import { FILE_CAP, relativePath } from './writes.mjs';
import { EngineError, newId, setState, snapshot, touch } from './runs.mjs';
import { usageOf } from './attempts.mjs';

const WRITE_TOOLS = new Set(['project_write_file', 'project_edit_file']);
const USAGE_FIELDS = ['inputTokens', 'outputTokens', 'cachedInputTokens', 'reasoningTokens', 'cacheWriteTokens', 'costRub'];
const MAX_RECORDS = 128;
const MAX_READ_OPERATIONS = 36;

const identifier = (value) => typeof value === 'string' && value.length > 0 && value.length <= 256;

// The file's digest now: null when it does not exist, undefined when it
// cannot be told (outside the folder, not a file, too large).
function currentDigest(root, relative) {
  try {
    const real = realRoot(root);
    const bytes = readExisting(real, locate(real, relative), FILE_CAP);
    if (bytes === null) return null;
    return bytes.tooLarge ? undefined : sha256(bytes);
  } catch {
    return undefined;
  }
}

// "changed", "absent" or "unknown" for the operation, with what was seen.
function decide(run, operationId) {
  const item = run.internal.work.find((entry) => entry.kind === 'tool' && entry.operation?.id === operationId);
  const tool = item && (findRoute(run.request, item.operation.toolId)?.name ?? item.operation.toolId);
  if (!item || !run.fileCheckpoint || !WRITE_TOOLS.has(tool)) return { outcome: 'unknown' };
  const root = projectRoot(run.request);
  const args = item.operation.arguments ?? {};
  let relative;
  try {
    relative = relativePath(root, args);
  } catch {
    return { outcome: 'unknown' };
  }
  const current = currentDigest(root, relative);
  if (current === undefined) return { outcome: 'unknown', path: relative };
  const seen = { path: relative, sha256: current };
  const performed = run.internal.fileOps?.[item.id];
  // The write was made: confirmed while the file still holds what it wrote.
  if (performed) return { outcome: performed.after === current ? 'changed' : 'unknown', ...seen };
  // Never recorded as made: the intended bytes of a whole overwrite show it
  // was made after all; the version the run last knew shows it was not.
  if (tool === 'project_write_file' && (args.mode ?? 'overwrite') === 'overwrite' && typeof args.content === 'string' &&
      current === sha256(Buffer.from(args.content, 'utf8'))) return { outcome: 'changed', ...seen };
  const entry = run.internal.files?.[relative];
  const known = entry?.workIds.length ? entry.sha256 : run.internal.fileVersions?.[relative];
  if (known !== undefined ? current === known : current === null) return { outcome: 'absent', ...seen };
  return { outcome: 'unknown', ...seen };
}

// A confirmed outcome settles the call the run was blocked on; the run
// waits paused, to be continued with Resume.
function settleBlocked(engine, run, operationId, decision) {
  if (run.state !== 'blocked' || run.interaction?.kind !== 'unknown_effect' || run.interaction.operationId !== operationId) return;
  const receipt = decision.outcome === 'changed'
    ? { status: 'succeeded', data: { reconciled: 'changed', path: decision.path, sha256: decision.sha256 } }
    : { status: 'failed', error: { code: 'effect_absent', message: 'The change was checked and is not present; nothing was repeated.' } };
  engine.loop.settle(run, operationId, receipt);
  // The pause names the outcome, so the run's line can tell what was found.
  setState(run, 'paused', { interaction: null, error: null, interruption: { id: newId(), reason: 'reconciled', outcome: decision.outcome } });
}

export function reconcileEffect(engine, { scope, runId, operationId, reconciliationId }) {
  const run = engine.scopedRun(runId, scope);
  if (!identifier(operationId) || !identifier(reconciliationId)) throw new EngineError('invalid_request');
  const done = (run.internal.effectReconciliations ??= {});
  const known = done[reconciliationId];
  if (known) {
    if (known.operationId !== operationId) throw new EngineError('reconciliation_conflict');
    return { ...known, run: snapshot(run) };
  }
  const decision = decide(run, operationId);
  const answer = { reconciliationId, operationId, outcome: decision.outcome, checkedAt: new Date().toISOString() };
  if (decision.path !== undefined) answer.path = decision.path;
  done[reconciliationId] = answer;
  if (decision.outcome !== 'unknown') settleBlocked(engine, run, operationId, decision);
  touch(run, 'effect_reconciled', { operationId, outcome: decision.outcome });
  engine.save(run);
  return { ...answer, run: snapshot(run) };
}

function validBatch(batch) {
  return batch && typeof batch === 'object' && batch.version === 1 && ['mcp', 'manual'].includes(batch.source) &&
    ['complete', 'partial', 'failed', 'cancelled'].includes(batch.status) && Array.isArray(batch.records) &&
    batch.records.length <= MAX_RECORDS && Number.isInteger(batch.readOperations) && batch.readOperations >= 0 &&
    batch.readOperations <= MAX_READ_OPERATIONS && batch.records.every((record) => record && typeof record === 'object' && record.usage && typeof record.usage === 'object');
}

// The attempts one history record names: by its generation id, else by
// its request id.
function matches(attempts, record) {
  if (typeof record.generationId === 'string') return attempts.filter((attempt) => attempt.providerGenerationId === record.generationId);
  if (typeof record.requestId === 'string') return attempts.filter((attempt) => attempt.providerRequestId === record.requestId);
  return [];
}

export function reconcileHistory(engine, { scope, runId, reconciliationId, batch }) {
  const run = engine.scopedRun(runId, scope);
  if (!identifier(reconciliationId)) throw new EngineError('invalid_request');
  const history = (run.internal.historyReconciliations ??= []);
  const known = history.find((entry) => entry.reconciliationId === reconciliationId);
  if (known) return known;
  if (!validBatch(batch)) throw new EngineError('invalid_history_batch');
  const attempts = run.internal.attempts ?? [];
  const answer = {
    reconciliationId, source: batch.source, status: batch.status, readOperations: batch.readOperations,
    matched: 0, ambiguous: 0, notFound: 0, costUnknown: 0, differences: [],
  };
  for (const record of batch.records) {
    const found = matches(attempts, record);
    if (found.length === 0) answer.notFound += 1;
    if (found.length > 1) answer.ambiguous += 1;
    if (found.length !== 1) continue;
    answer.matched += 1;
    const attempt = found[0];
    const theirs = usageOf(record.usage);
    for (const field of USAGE_FIELDS) {
      const local = attempt.usage?.[field] ?? null;
      const remote = theirs[field] ?? null;
      if (local !== null && remote !== null && local !== remote)
        answer.differences.push({ attemptId: attempt.attemptId, field, local, history: remote });
      const larger = local === null ? remote : remote === null ? local : Math.max(local, remote);
      if (larger !== null) (attempt.usage ??= {})[field] = larger;
    }
    if (attempt.usage?.costRub === undefined) answer.costUnknown += 1;
  }
  history.push(answer);
  touch(run, 'history_reconciled', { reconciliationId });
  engine.save(run);
  return answer;
}

// The last history reconciliation of the run and the MCP reads all of them took.
export function reconciliations(engine, { scope, runId }) {
  const run = engine.scopedRun(runId, scope);
  const history = run.internal.historyReconciliations ?? [];
  return { last: history.at(-1) ?? null, readOperations: history.reduce((sum, entry) => sum + entry.readOperations, 0) };
}
