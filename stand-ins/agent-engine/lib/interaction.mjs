// The tools the engine answers itself: the agent's question to the user,
// which blocks the run until an answer or a steer, and its working plan.
import { EngineError, newId, setState, touch } from './runs.mjs';

export const QUESTION_TOOL = 'zendrik_question';
export const PLAN_TOOL = 'zendrik_update_plan';
const MAX_ANSWER = 32768;

// Blocks the run on the question the call asks. Answers false (and the call
// fails) when the arguments name no question.
export function askQuestion(run, callId, args) {
  if (typeof args?.question !== 'string' || !args.question.trim()) return false;
  const question = {
    id: newId(),
    callId,
    turnIndex: run.turnIndex,
    kind: args.kind === 'confirmation' ? 'confirmation' : 'clarification',
    question: args.question,
    options: Array.isArray(args.options) ? args.options.filter((option) => typeof option === 'string') : [],
    status: 'open',
    askedAt: new Date().toISOString(),
  };
  run.questions.push(question);
  setState(run, 'blocked', { interaction: { kind: 'question', questionId: question.id } });
  return true;
}

export function openQuestion(run) {
  if (run.state !== 'blocked' || run.interaction?.kind !== 'question') return null;
  return run.questions.find((entry) => entry.id === run.interaction.questionId && entry.status === 'open') ?? null;
}

// The user's answer: the call's receipt; the run goes on. Answers the
// question's call id and receipt for the loop to settle.
export function answerQuestion(run, { questionId, answer, sourcePaths }) {
  const question = run.questions.find((entry) => entry.id === questionId);
  if (!question) throw new EngineError('question_not_found');
  if (question !== openQuestion(run)) throw new EngineError('question_closed');
  if (typeof answer !== 'string' || !answer.trim() || answer.length > MAX_ANSWER || answer.includes('\0'))
    throw new EngineError('invalid_answer');
  // Entries {id, path} as the interface sends them (bare paths are kept too).
  const paths = Array.isArray(sourcePaths)
    ? sourcePaths.filter((entry) => typeof entry === 'string' || (typeof entry?.id === 'string' && typeof entry?.path === 'string'))
    : undefined;
  Object.assign(question, { status: 'answered', answer, answeredAt: new Date().toISOString() });
  if (paths) question.sourcePaths = paths;
  setState(run, 'running', { interaction: null, error: null });
  return { callId: question.callId, receipt: { status: 'succeeded', data: { answer, ...(paths ? { sourcePaths: paths } : {}) } } };
}

// A steer on a run blocked by a question: the question is closed, the run
// goes on and the steer joins the conversation before the next step.
export function supersedeQuestion(run, question) {
  question.status = 'superseded';
  setState(run, 'running', { interaction: null, error: null });
  return {
    callId: question.callId,
    receipt: { status: 'cancelled', error: { code: 'question_superseded', message: 'The user sent new instructions instead of an answer' } },
  };
}

// Publishes the agent's plan as `task.plan`.
export function updatePlan(run, args) {
  const plan = Array.isArray(args?.plan) ? args.plan : Array.isArray(args?.steps) ? args.steps : null;
  if (!plan) return { status: 'failed', error: { code: 'invalid_arguments', message: 'plan must be an array' } };
  run.task = { ...(run.task ?? {}), plan };
  touch(run, 'plan_updated');
  return { status: 'succeeded', data: { plan } };
}
