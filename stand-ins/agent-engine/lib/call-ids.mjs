// The ids of a run's tool calls. Everything about a call is keyed by its
// id: its receipt in the journal, its work item, its stored result and the
// preview that names it, its job and the tool message sent back to the
// model. Models give ids of their own, but some give none, or the same id
// in every step; so a call keeps the model's id only when it is a usable
// identifier that no earlier call of the run had, and otherwise gets an id
// of the engine's own.
import { newId } from './runs.mjs';

const MAX_ID_BYTES = 256;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

const usable = (id) =>
  typeof id === 'string' && id.trim() !== '' && Buffer.byteLength(id) <= MAX_ID_BYTES && !CONTROL.test(id);

function usedIds(run) {
  const used = new Set();
  for (const turn of run.turns)
    for (const step of turn.steps) if (step.kind === 'model') for (const call of step.toolCalls ?? []) used.add(call.id);
  return used;
}

// Gives each call of a model message (chat-completions form) an id that is
// its own within the run; the message is changed in place.
export function assignCallIds(run, calls) {
  const used = usedIds(run);
  for (const call of calls) {
    if (!usable(call.id) || used.has(call.id)) {
      let id;
      do id = `call_${newId()}`; while (used.has(id));
      call.id = id;
    }
    used.add(call.id);
  }
}
