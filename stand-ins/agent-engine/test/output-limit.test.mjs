// The output limit of a background run's model call: the binding's
// max_tokens goes into the request, and a reply the limit cut ends the run
// as generation_limit with the text that arrived kept in its journal.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { engine, settled, start } from './executor.mjs';

const text = (content, finish = null) => ({ choices: [{ index: 0, delta: { content }, finish_reason: finish }] });
const halfCall = (finish) => ({
  choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: 'c1', function: { name: 'note_write', arguments: '{"ti' } }] }, finish_reason: finish }],
});

// A model that streams `events` (one SSE event per read) to every call and
// keeps each request body it was sent.
function recordingModel(events) {
  const bodies = [];
  const streams = new Map();
  const native = async (method, payload) => {
    if (method === 'ModelOpen') {
      bodies.push(JSON.parse(payload.body));
      streams.set(payload.id, [...events]);
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      const event = streams.get(payload.id).shift();
      return event ? { data: Buffer.from(`data: ${JSON.stringify(event)}\n\n`).toString('base64'), done: false } : { done: true };
    }
    if (method === 'ModelCancel') return {};
    return { error: 'unexpected_native' };
  };
  return { bodies, native };
}

const CUT = { state: 'failed', error: { code: 'generation_limit', message: 'Ответ модели упёрся в лимит длины ответа.' } };

test('the binding\'s max_tokens reaches the model; a reply cut by the limit fails the run and keeps its text', async () => {
  const cases = [
    // [name, the binding's max_tokens, the stream, max_tokens sent, the run's end, the journal's last step]
    ['a limit passed, a normal stop', 64, [text('echo: '), text('all of it', 'stop')], 64,
      { state: 'completed', result: { text: 'echo: all of it' } }, { content: 'echo: all of it', toolCalls: [] }],
    ['no limit set, a normal stop', undefined, [text('done', 'stop')], undefined,
      { state: 'completed', result: { text: 'done' } }, { content: 'done', toolCalls: [] }],
    ['a limit passed, the reply cut by it', 3, [text('echo: '), text('the first', 'length')], 3,
      CUT, { content: 'echo: the first', toolCalls: [], finishReason: 'length' }],
    ['no limit set, the server\'s own limit cuts', undefined, [text('part'), text('', 'length')], undefined,
      CUT, { content: 'part', toolCalls: [], finishReason: 'length' }],
    ['a half-made tool call cut by the limit is never run', 5, [text('I will write '), halfCall('length')], 5,
      CUT, { content: 'I will write ', toolCalls: [], finishReason: 'length' }],
    ['a limit that is no positive whole number is not sent', 0, [text('done', 'stop')], undefined,
      { state: 'completed', result: { text: 'done' } }, { content: 'done', toolCalls: [] }],
    ['a limit given as text is not sent', '64', [text('done', 'stop')], undefined,
      { state: 'completed', result: { text: 'done' } }, { content: 'done', toolCalls: [] }],
  ];
  for (const [index, [name, limit, events, sent, end, lastStep]] of cases.entries()) {
    const model = recordingModel(events);
    const host = await engine(null, model.native);
    const payload = start(`limit-${index}`, { executor: 'background-v1' });
    if (limit !== undefined) payload.request.binding.max_tokens = limit;
    const run = await host.request(payload);
    const done = await settled(host, run.id);
    assert.equal(model.bodies.length, 1, name);
    assert.equal(model.bodies[0].max_tokens, sent, name);
    assert.deepEqual({ state: done.state, ...(done.error ? { error: { code: done.error.code, message: done.error.message } } : {}), ...(done.result ? { result: done.result } : {}) }, end, name);
    const steps = done.turns.flatMap((turn) => turn.steps);
    const { kind, content, toolCalls, finishReason } = steps.at(-1);
    assert.deepEqual({ content, toolCalls, ...(finishReason ? { finishReason } : {}) }, lastStep, name);
    assert.equal(kind, 'model', name);
    assert.deepEqual(done.pendingCalls, [], name);
    assert.equal(done.stepCount, 1, name);
    // The attempt tells the same end.
    const { attempts } = await host.request({ command: 'Attempts', runId: run.id });
    assert.deepEqual(attempts.map((a) => [a.status, a.errorCode]), [end.state === 'failed' ? ['failed', 'generation_limit'] : ['completed', null]], name);
    await host.stop();
  }
});
