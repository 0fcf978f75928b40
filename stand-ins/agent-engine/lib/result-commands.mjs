// The kernel commands over a run's results and attempts: result storage and
// its quotas, pins, the attempt pages and the reconciliations. Each
// reaches only a run of the caller's own scope.
import { attemptsPage } from './attempts.mjs';
import { archiveResults, increaseResultQuota, pinResults, storageView } from './quota.mjs';
import { reconcileEffect, reconcileHistory, reconciliations } from './reconcile.mjs';

export const RESULT_COMMANDS = {
  ResultStorage: (engine, { scope }) => storageView(engine, scope),
  ArchiveResults: (engine, { scope }) => archiveResults(engine, scope),
  IncreaseResultQuota: (engine, { scope }) => increaseResultQuota(engine, scope),
  PinResults: (engine, { scope, runId, pinned }) => pinResults(engine, engine.scopedRun(runId, scope), pinned),
  Attempts: (engine, { scope, runId, offset, limit }) => attemptsPage(engine.scopedRun(runId, scope), { offset, limit }),
  ReconcileEffect: (engine, payload) => reconcileEffect(engine, payload),
  ReconcileHistory: (engine, payload) => reconcileHistory(engine, payload),
  Reconciliations: (engine, payload) => reconciliations(engine, payload),
};
