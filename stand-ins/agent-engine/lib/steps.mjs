// What a foreground run hands its executor: the model work item and the view
// of the run it carries, and how the executor's Complete result becomes the
// assistant message the engine's own step would have produced.
import { EngineError, newId } from './runs.mjs';

export const DEFAULT_MAX_STEPS = 32;
const DEFAULT_MAX_STALLED_TURNS = 3;
const FINISH_REASONS = new Set(['stop', 'tool_calls', 'length', 'content_filter']);

// A run without `config.executor` is driven by its executor: every model step
// is a work item.
export const isForeground = (run) => run.execution?.executor === undefined || run.execution?.executor === null;

export function maxSteps(run) {
  return Number.isInteger(run.config?.maxSteps) && run.config.maxSteps > 0 ? run.config.maxSteps : DEFAULT_MAX_STEPS;
}

// The phase of the next model step: "contract" and "review" while a task is
// checked, else "work".
export const phaseOf = (run) => run.task?.phase ?? 'work';

// Everything the executor needs to assemble one model step's input.
export function runView(run) {
  const steps = maxSteps(run);
  const stalledLimit = Number.isInteger(run.config?.recovery?.maxNoProgressTurns)
    ? run.config.recovery.maxNoProgressTurns
    : DEFAULT_MAX_STALLED_TURNS;
  const window = run.internal.window ?? { historyWindowStart: 0, compactionMark: 0 };
  return structuredClone({
    id: run.id,
    chatId: run.chatId,
    phase: phaseOf(run),
    // The index of the turn this step opens.
    turnIndex: run.turns[run.turnIndex].steps.some((step) => step.kind !== 'steering') ? run.turnIndex + 1 : run.turnIndex,
    counters: {
      steps: { used: run.stepCount, limit: steps },
      modelRequests: { used: run.internal.modelRequests ?? 0, limit: steps * 2 },
      stalledTurns: { used: stalledTurns(run), limit: stalledLimit },
    },
    task: run.task,
    journal: {
      turns: run.turns.filter((turn) => turn.steps.length),
      historyWindowStart: window.historyWindowStart,
      compactionMark: window.compactionMark,
    },
    answers: run.questions
      .filter((question) => question.status === 'answered')
      .map(({ id, kind, question, answer, sourcePaths, turnIndex, answeredAt }) => ({
        questionId: id, kind, question, answer, sourcePaths, turnIndex, answeredAt,
      })),
    steering: run.steering.filter((input) => input.status === 'applied'),
    request: run.request,
    config: run.config,
  });
}

// Finished turns in a row, newest first, whose tool results all failed.
function stalledTurns(run) {
  let count = 0;
  for (let index = run.turns.length - 1; index >= 0; index -= 1) {
    // A turn that so far holds only steering is still waiting for its step.
    if (run.turns[index].steps.every((step) => step.kind === 'steering')) continue;
    const receipts = run.turns[index].steps.filter((step) => step.kind === 'tool');
    if (!receipts.length || receipts.some((step) => step.receipt?.status === 'succeeded')) break;
    count += 1;
  }
  return count;
}

export function modelItem(run) {
  return {
    id: newId(),
    kind: 'model',
    runId: run.id,
    run: runView(run),
    status: 'open',
    claimedBy: null,
  };
}

// The Complete result of a model item: {text, reasoning?, toolCalls, usage?,
// finishReason, context?}. Answers the assistant message and the step record.
export function messageFromResult(result) {
  if (!result || typeof result !== 'object' || typeof result.text !== 'string')
    throw new EngineError('invalid_result');
  const calls = result.toolCalls ?? [];
  if (!Array.isArray(calls)) throw new EngineError('invalid_result');
  if (result.finishReason !== undefined && !FINISH_REASONS.has(result.finishReason))
    throw new EngineError('invalid_result');
  const toolCalls = calls.map((call, index) => {
    if (!call || typeof call.name !== 'string' || !call.name) throw new EngineError('invalid_result');
    const args = typeof call.arguments === 'string' ? call.arguments : JSON.stringify(call.arguments ?? {});
    return { id: typeof call.id === 'string' && call.id ? call.id : `call_${index}`, name: call.name, arguments: args };
  });
  const message = { role: 'assistant', content: result.text };
  if (toolCalls.length) {
    message.tool_calls = toolCalls.map((call) => ({
      id: call.id,
      type: 'function',
      function: { name: call.name, arguments: call.arguments },
    }));
  }
  const extra = {};
  if (typeof result.reasoning === 'string' && result.reasoning) extra.reasoning = result.reasoning;
  if (result.usage && typeof result.usage === 'object') extra.usage = result.usage;
  if (result.finishReason) extra.finishReason = result.finishReason;
  return { message, extra };
}

// The executor's window over the journal moves only forward.
export function applyContext(run, context) {
  if (!context || typeof context !== 'object') return;
  const window = (run.internal.window ??= { historyWindowStart: 0, compactionMark: 0 });
  for (const key of ['historyWindowStart', 'compactionMark']) {
    const value = context[key];
    if (Number.isInteger(value) && value > window[key] && value <= run.turns.length) window[key] = value;
  }
}
