// The execution budget of a run (`config.executionBudget`, raised by
// Resume): its limits on model requests and on active time pause the run
// before the next model step with interruption {reason:"budget", limit}.
import { EngineError, newId, setState } from './runs.mjs';

// Milliseconds the run has spent running, the current stretch included.
export function activeMs(run) {
  const since = run.internal.runningSince;
  return (run.internal.activeMs ?? 0) + (since ? Date.now() - since : 0);
}

// Keeps the active-time account as the state changes.
export function trackActive(run, previous, next) {
  if (previous === 'running' && next !== 'running' && run.internal.runningSince) {
    run.internal.activeMs = activeMs(run);
    run.internal.runningSince = null;
  }
  if (next === 'running' && previous !== 'running') run.internal.runningSince = Date.now();
}

// The first limit the run has reached: "modelRequests" (the model calls and
// the admitted auxiliary requests) or "activeMs".
export function reachedLimit(run) {
  const budget = run.config?.executionBudget;
  if (!budget || typeof budget !== 'object') return null;
  const requests = (run.internal.modelRequests ?? 0) + (run.internal.auxiliaryRequests ?? 0);
  if (Number.isInteger(budget.modelRequests) && requests >= budget.modelRequests)
    return 'modelRequests';
  if (Number.isInteger(budget.activeMs) && activeMs(run) >= budget.activeMs) return 'activeMs';
  return null;
}

// Pauses the run when a limit is reached. Answers whether it did.
export function pauseOnBudget(run) {
  const limit = reachedLimit(run);
  if (!limit) return false;
  setState(run, 'paused', { interruption: { id: newId(), reason: 'budget', limit } });
  return true;
}

// Resume of a budget pause takes the new budget; the limit that paused the
// run must have grown, else `budget_not_raised`.
export function applyResumeBudget(run, executionBudget) {
  if (executionBudget !== undefined && (!executionBudget || typeof executionBudget !== 'object'))
    throw new EngineError('invalid_budget');
  const config = executionBudget === undefined ? run.config : { ...run.config, executionBudget };
  if (run.interruption?.reason === 'budget' && reachedLimit({ ...run, config }) === run.interruption.limit)
    throw new EngineError('budget_not_raised');
  run.config = config;
}
