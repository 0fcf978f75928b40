// Task phases of a foreground run with `config.task`: a contract step first,
// then work steps; a final answer is reviewed against the contract before
// the run ends.
import { EngineError, setState, touch } from './runs.mjs';

const DEFAULT_MAX_STALLED_REVIEWS = 3;
const DECISIONS = new Set(['completed', 'continue', 'needs_input', 'blocked']);

export function initialTask(config) {
  const maxStalledReviews = Number.isInteger(config.task?.maxStalledReviews) && config.task.maxStalledReviews > 0
    ? config.task.maxStalledReviews
    : DEFAULT_MAX_STALLED_REVIEWS;
  return {
    version: Number.isInteger(config.task?.version) ? config.task.version : 3,
    phase: 'contract',
    status: 'active',
    contract: null,
    review: null,
    reviewCount: 0,
    stalledReviews: 0,
    maxStalledReviews,
    plan: null,
    finalText: null,
  };
}

// A control step answers one JSON object of the expected kind.
function controlAnswer(text, kind) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new EngineError(`invalid_${kind}`);
  }
  if (!value || typeof value !== 'object' || value.kind !== kind) throw new EngineError(`invalid_${kind}`);
  return value;
}

export function acceptContract(run, text) {
  const contract = controlAnswer(text, 'task_contract');
  if (!Array.isArray(contract.requirements) || !contract.requirements.length)
    throw new EngineError('invalid_task_contract');
  run.task.contract = contract;
  run.task.plan = Array.isArray(contract.plan) ? contract.plan : run.task.plan;
  run.task.phase = 'work';
  touch(run, 'task_contract');
}

// The work phase ended with a final answer: it waits for the review.
export function awaitReview(run, text) {
  run.task.finalText = text;
  run.task.phase = 'review';
  touch(run, 'task_review_requested');
}

export function acceptReview(run, text) {
  const review = controlAnswer(text, 'task_review');
  if (!DECISIONS.has(review.decision)) throw new EngineError('invalid_task_review');
  const task = run.task;
  task.review = review;
  task.reviewCount += 1;
  if (Array.isArray(review.plan)) task.plan = review.plan;
  const next = typeof review.nextAction === 'string' && review.nextAction ? review.nextAction : review.decision;
  if (review.decision === 'completed') {
    task.status = 'completed';
    task.phase = 'done';
    setState(run, 'completed', { result: { text: task.finalText ?? '' } });
    return;
  }
  if (review.decision === 'continue') {
    task.stalledReviews += 1;
    if (task.stalledReviews < task.maxStalledReviews) {
      task.phase = 'work';
      run.internal.messages.push({ role: 'user', content: next });
      touch(run, 'task_continue');
      return;
    }
  }
  const code = review.decision === 'needs_input' ? 'task_needs_input' : 'task_blocked';
  task.status = review.decision === 'needs_input' ? 'needs_input' : 'blocked';
  setState(run, 'blocked', { error: { code, message: next } });
}
