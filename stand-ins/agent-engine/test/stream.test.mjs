// The partial output of a background run's model step: the model's deltas
// published as "output" events (read with Events), coalesced, in order, none
// lost, and a stop that closes the upstream stream.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { OutputDeltas } from '../lib/deltas.mjs';
import { start } from './executor.mjs';
import { TestHost, tempDirectory, until } from './host.mjs';

// A background run of its own chat (the engine drives its model steps).
const startPayload = (chatId) => start(chatId, { executor: 'background-v1' });

const sse = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;
const base64 = (text) => Buffer.from(text).toString('base64');

// A model the test feeds by hand: each `send` queues one read's bytes, a
// read waits until bytes (or the end) are there. A cancelled stream answers
// its waiting read with the native code and records the cancel.
function handFedModel() {
  const model = { chunks: [], waiting: null, ended: false, cancelled: [], readsAfterCancel: 0, streamId: null };
  const wake = () => {
    const waiting = model.waiting;
    model.waiting = null;
    waiting?.();
  };
  model.send = (text) => {
    model.chunks.push(text);
    wake();
  };
  model.end = () => {
    model.ended = true;
    wake();
  };
  model.native = async (method, payload) => {
    if (method === 'ModelOpen') {
      model.streamId = payload.id;
      return { headers: { 'content-type': 'text/event-stream' }, status: 200 };
    }
    if (method === 'ModelCancel') {
      model.cancelled.push(payload.id);
      wake();
      return { cancelled: true };
    }
    if (method !== 'ModelRead') return { error: 'unexpected_native' };
    if (model.cancelled.includes(payload.id)) {
      model.readsAfterCancel += 1;
      return { error: 'model_cancelled' };
    }
    while (!model.chunks.length && !model.ended && !model.cancelled.includes(payload.id))
      await new Promise((resolve) => (model.waiting = resolve));
    if (model.cancelled.includes(payload.id)) return { error: 'model_cancelled' };
    if (model.chunks.length) return { data: base64(model.chunks.shift()), done: false };
    return { done: true };
  };
  return model;
}

// The engine, stopped when the test ends (also when it fails).
async function engineWith(t, model) {
  const host = new TestHost(tempDirectory(), model.native);
  t.after(() => host.kill());
  await host.start();
  return host;
}

// The output events of a run after `after`, and the new cursor.
async function outputAfter(host, runId, after) {
  const { events, sequence } = await host.request({ command: 'Events', runId, afterSequence: after });
  return { pieces: events.filter((event) => event.type === 'output').map((event) => event.data), sequence, events };
}

const joined = (pieces, channel) => pieces.filter((piece) => piece.channel === channel).map((piece) => piece.outputDelta).join('');

test('deltas go out in order as they come, and the final text is the model\'s', async (t) => {
  const model = handFedModel();
  const host = await engineWith(t, model);
  const run = await host.request(startPayload('order'));
  const sent = [['reasoning', 'Сначала '], ['reasoning', 'подумаю. '], ['text', 'При'], ['text', 'вет, 😀 '], ['text', 'мир.']];
  let cursor = -1;
  const seen = [];
  // One delta at a time, each read before the next is sent: every one shows
  // on its own, in the model's order, while the step still streams.
  for (const [channel, text] of sent) {
    model.send(sse(channel === 'text' ? { content: text } : { reasoning_content: text }));
    const before = seen.length;
    await until(async () => {
      const { pieces, sequence } = await outputAfter(host, run.id, cursor);
      cursor = sequence;
      seen.push(...pieces);
      return joined(seen, channel).endsWith(text) && seen.length > before;
    });
  }
  const streaming = await host.request({ command: 'Snapshot', runId: run.id });
  assert.equal(streaming.state, 'running');
  assert.equal(streaming.stepCount, 0);
  model.end();
  const done = await until(async () => {
    const snapshot = await host.request({ command: 'Snapshot', runId: run.id });
    return snapshot.state === 'completed' && snapshot;
  });
  seen.push(...(await outputAfter(host, run.id, cursor)).pieces);
  assert.deepEqual(seen.map((piece) => [piece.channel, piece.outputDelta]), sent);
  assert.ok(seen.every((piece) => piece.id === model.streamId && piece.step === 1));
  assert.equal(joined(seen, 'text'), done.result.text);
  assert.equal(joined(seen, 'reasoning'), done.turns[0].steps[0].reasoning);
});

test('a burst of deltas within one interval goes out as few pieces whose concatenation is exact; a slow reader loses none', async (t) => {
  const model = handFedModel();
  const host = await engineWith(t, model);
  const run = await host.request(startPayload('burst'));
  // 2,000 deltas in one read, reasoning and text interleaved in runs: they
  // all arrive within the same few milliseconds.
  const deltas = Array.from({ length: 2000 }, (_, i) => (Math.floor(i / 500) % 2 ? { content: `т${i} ` } : { reasoning_content: `r${i} ` }));
  model.send(deltas.map(sse).join(''));
  model.end();
  const done = await until(async () => {
    const snapshot = await host.request({ command: 'Snapshot', runId: run.id });
    return snapshot.state === 'completed' && snapshot;
  });
  // The page read nothing while the reply streamed; it reads now, from the
  // start and then from a cursor in the middle.
  const all = (await outputAfter(host, run.id, -1));
  const middle = all.events.find((event) => event.type === 'output').sequence;
  const rest = await outputAfter(host, run.id, middle);
  assert.deepEqual(rest.pieces, all.pieces.slice(1));
  const text = deltas.map((delta) => delta.content ?? '').join('');
  const reasoning = deltas.map((delta) => delta.reasoning_content ?? '').join('');
  assert.equal(joined(all.pieces, 'text'), text);
  assert.equal(joined(all.pieces, 'reasoning'), reasoning);
  assert.equal(done.result.text, text);
  // The first delta at once, the rest of each channel's run together: far
  // fewer pieces than deltas, and never two of one channel in a row that
  // the interval did not separate.
  assert.ok(all.pieces.length <= 8, `${all.pieces.length} pieces`);
  for (const [i, piece] of all.pieces.entries()) assert.ok(piece.outputDelta.length > 0 && (i === 0 || piece.outputDelta.length > 4), `piece ${i}`);
});

test('coalescing: the first delta goes at once, the others at most once per interval, channels in order', () => {
  let now = 1000;
  const timers = [];
  const clock = { setTimeout: (fn, ms) => (timers.push({ fn, at: now + ms }), timers.length), clearTimeout: (id) => (timers[id - 1].fn = null) };
  const run = { internal: { sequence: 0, events: [] } };
  const output = new OutputDeltas(run, { id: 's1', step: 1, intervalMs: 40, now: () => now, timers: clock });
  const published = () => run.internal.events.map((event) => [event.data.channel, event.data.outputDelta]);
  const fire = () => {
    const timer = timers.find((entry) => entry.fn && entry.at <= now);
    const fn = timer.fn;
    timer.fn = null;
    fn();
  };
  const cases = [
    // [what happens, the pieces published after it]
    [() => output.push('text', 'a'), [['text', 'a']]],
    [() => { now += 10; output.push('text', 'b'); output.push('text', 'c'); }, [['text', 'a']]],
    [() => { now += 5; output.push('reasoning', 'R'); output.push('text', 'd'); }, [['text', 'a']]],
    [() => { now += 25; fire(); }, [['text', 'a'], ['text', 'bc'], ['reasoning', 'R'], ['text', 'd']]],
    [() => { now += 100; output.push('text', 'e'); }, [['text', 'a'], ['text', 'bc'], ['reasoning', 'R'], ['text', 'd'], ['text', 'e']]],
    [() => { now += 1; output.push('text', 'f'); output.close(); output.push('text', 'late'); }, [['text', 'a'], ['text', 'bc'], ['reasoning', 'R'], ['text', 'd'], ['text', 'e'], ['text', 'f']]],
  ];
  for (const [step, expected] of cases) {
    step();
    assert.deepEqual(published(), expected);
  }
  assert.ok(timers.every((timer) => timer.fn === null), 'no timer is left behind');
  assert.deepEqual(run.internal.events.map((event) => event.sequence), [1, 2, 3, 4, 5, 6]);
});

test('a pause mid-stream keeps the output received so far and closes the upstream stream', async (t) => {
  const model = handFedModel();
  const host = await engineWith(t, model);
  const run = await host.request(startPayload('stop'));
  model.send(sse({ content: 'Первая часть, ' }));
  model.send(sse({ content: 'вторая часть.' }));
  await until(async () => joined((await outputAfter(host, run.id, -1)).pieces, 'text') === 'Первая часть, вторая часть.');
  const paused = await host.request({ command: 'Pause', runId: run.id });
  assert.equal(paused.state, 'paused');
  // The host was told to close the stream the step was reading.
  assert.deepEqual(model.cancelled, [model.streamId]);
  // A delta the model still sent is not the run's output; the step's loop
  // ends without reading on.
  model.send(sse({ content: 'после остановки' }));
  await until(async () => (await host.request({ command: 'Attempts', runId: run.id })).attempts[0].status !== 'started');
  const { events } = await outputAfter(host, run.id, -1);
  const stateAt = events.findIndex((event) => event.type === 'state' && event.data.state === 'paused');
  const outputs = events.filter((event) => event.type === 'output');
  assert.equal(joined(outputs.map((event) => event.data), 'text'), 'Первая часть, вторая часть.');
  assert.ok(outputs.every((event) => events.indexOf(event) < stateAt), 'the output comes before the pause');
  const reads = host.natives.filter((n) => n.method === 'ModelRead' && n.payload.id === model.streamId).length;
  assert.ok(reads <= 3, `${reads} reads of a stream with two chunks that was then cancelled`);
  assert.equal(model.readsAfterCancel, 0, 'nothing reads a cancelled stream');
  assert.equal((await host.request({ command: 'Snapshot', runId: run.id })).state, 'paused');
});
