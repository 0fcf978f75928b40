// Runs: their records, snapshots, events and work items. The loop that
// drives a run (model steps and tool calls) is in loop.mjs.
import crypto from 'node:crypto';
import { trackActive } from './budget.mjs';
import { executionRecord } from './execution.mjs';

export const TERMINAL = new Set(['completed', 'failed', 'cancelled', 'budget_exhausted', 'blocked']);
export const ACTIVE = new Set(['queued', 'running', 'stopping', 'paused']);

export class EngineError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

const now = () => new Date().toISOString();
export const newId = () => crypto.randomUUID();

export function sameScope(a, b) {
  return (
    a && b && a.accountId === b.accountId && (a.workspaceId ?? null) === (b.workspaceId ?? null)
  );
}

// A fresh run record. `internal` holds what snapshots do not show.
export function newRun({ scope, chatId, commandId, request, config }) {
  const at = now();
  return {
    id: newId(),
    chatId,
    scope,
    state: 'queued',
    revision: 1,
    turns: [{ index: 0, steps: [] }],
    evidence: [],
    pendingCalls: [],
    nextCall: null,
    turnIndex: 0,
    interaction: null,
    inputs: [{ id: commandId, text: request?.text ?? '' }],
    questions: [],
    steering: [],
    task: null,
    error: null,
    config,
    request,
    execution: { executor: config.executor },
    fileCheckpoint: null,
    activity: { state: 'queued' },
    interruption: null,
    stepCount: 0,
    createdAt: at,
    updatedAt: at,
    commandId,
    result: null,
    internal: {
      messages: initialMessages(request),
      events: [],
      sequence: 0,
      work: [],
      toolInFlight: null,
      activeStream: null,
    },
  };
}

function initialMessages(request) {
  if (Array.isArray(request?.messages) && request.messages.length) return [...request.messages];
  return [{ role: 'user', content: request?.text ?? '' }];
}

export function snapshot(run) {
  const { internal, ...shown } = run;
  const copy = structuredClone(shown);
  copy.execution = { ...copy.execution, ...executionRecord(run) };
  // A running run whose next operation awaits the user's approval waits;
  // each call still waiting for it is marked, so it shows as asked, not
  // as under way.
  const asking = new Set(internal.work.filter((item) => item.status === 'open' && item.needsApproval)
    .map((item) => item.operation?.id));
  if (run.state === 'running' && asking.size) {
    copy.activity = { state: 'waiting_permission' };
    copy.pendingCalls = copy.pendingCalls.map((call) => (asking.has(call.id) ? { ...call, approval: 'waiting' } : call));
  }
  return copy;
}

// Appends one event to the run's journal under the next sequence.
export function appendEvent(run, type, data, at = now()) {
  run.internal.sequence += 1;
  run.internal.events.push({ sequence: run.internal.sequence, type, at, data });
}

// Records a change: the revision rises strictly, an event is appended.
export function touch(run, type, data = {}) {
  run.revision += 1;
  run.updatedAt = now();
  appendEvent(run, type, data, run.updatedAt);
}

export function setState(run, state, fields = {}) {
  trackActive(run, run.state, state);
  run.state = state;
  Object.assign(run, fields);
  run.activity = { state };
  touch(run, 'state', { state, ...(fields.error ? { error: fields.error } : {}) });
}
