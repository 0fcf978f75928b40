import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TestHost, tempDirectory, until } from './host.mjs';
import { EX, contract, engine, nextWork, review, settled, start } from './executor.mjs';

const snapshotOf = (host, runId) => host.request({ command: 'Snapshot', runId });
const background = (chatId) => start(chatId, { executor: 'background-v1' });

const reasoning = (text) => ({ choices: [{ index: 0, delta: { reasoning_content: text } }] });
const answer = (text) => ({ choices: [{ index: 0, delta: { content: text }, finish_reason: 'stop' }] });
const searchCall = (id) => ({
  choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id, function: { name: 'zendrik_search_history', arguments: '{"query":"q"}' } }] }, finish_reason: 'tool_calls' }],
});
const usage = (fields) => ({ choices: [], usage: fields });

// A model whose n-th call streams the n-th reply, one SSE event per
// ModelRead. `gate()`, when given, is awaited before every read is answered.
function scriptedModel(replies, gate = null) {
  const streams = new Map();
  return async (method, payload) => {
    if (method === 'ModelOpen') {
      streams.set(payload.id, [...replies.shift()]);
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      if (gate) await gate();
      const event = streams.get(payload.id).shift();
      return event ? { data: Buffer.from(`data: ${JSON.stringify(event)}\n\n`).toString('base64'), done: false } : { done: true };
    }
    if (method === 'ModelCancel') return {};
    return { error: 'unexpected_native' };
  };
}

test('a background run\'s execution record after two model steps: requests, summed usage, no invented figures', async () => {
  const host = await engine(null, scriptedModel([
    [reasoning('hm'), searchCall('c1'), usage({ prompt_tokens: 100, completion_tokens: 7, prompt_tokens_details: { cached_tokens: 40 } })],
    [answer('done'), usage({ prompt_tokens: 120, completion_tokens: 9 })],
  ]));
  const run = await host.request(background('two-steps'));
  const done = await settled(host, run.id);
  assert.equal(done.state, 'completed');
  const { modelMs, activeMs, firstResponseMs, ...counts } = done.execution;
  assert.deepEqual(counts, {
    executor: 'background-v1',
    requests: { contract: 0, work: 2, review: 0, auxiliary: 0, retriesRecorded: true },
    attempts: 2,
    reservedTokens: 236,
    // Reasoning and cache-write tokens and the cost were never reported: absent, not zero.
    usage: { inputTokens: 220, outputTokens: 16, cachedInputTokens: 40, reportedRequests: 2, costRequests: 0 },
  });
  assert.ok(Number.isSafeInteger(firstResponseMs) && firstResponseMs <= modelMs, 'the last request\'s first answer came within the model time');
  assert.ok(modelMs <= activeMs, 'model time is part of the active time');
  await host.stop();
});

test('the cost is the roubles reported, with the requests that reported them; admitted auxiliary requests count', async () => {
  const host = await engine(null, scriptedModel([
    [searchCall('c1'), usage({ prompt_tokens: 10, completion_tokens: 2, cost: 0.5, currency: 'RUB' })],
    [searchCall('c2'), usage({ prompt_tokens: 10, completion_tokens: 3, cost: 0.01, currency: 'USD' })],
    [answer('done'), usage({ prompt_tokens: 10, completion_tokens: 4, costRub: 0.25 })],
  ]));
  const run = await host.request(background('costs'));
  const done = await settled(host, run.id);
  assert.deepEqual(done.execution.usage, { inputTokens: 30, outputTokens: 9, reportedRequests: 3, costRequests: 2, costRub: 0.75 });

  const admit = (reservationId, runId = run.id) =>
    host.request({ command: 'BeginAuxiliary', reservationId, category: 'history', httpAllowance: 1, runId });
  await admit('aux-1');
  await admit('aux-1');
  await admit('aux-2');
  await admit('aux-3', null);
  const after = await snapshotOf(host, run.id);
  assert.ok(after.revision > done.revision);
  assert.deepEqual(after.execution.requests, { contract: 0, work: 3, review: 0, auxiliary: 2, retriesRecorded: true });
  await host.stop();
});

test('while a step streams, the snapshot tells what the model is doing, and its revision rises with it', async () => {
  let release = null;
  const gate = () => new Promise((resolve) => (release = resolve));
  const host = await engine(null, scriptedModel([[reasoning('hm'), searchCall('c1')], [answer('done')]], gate));
  const run = await host.request(background('states'));
  let revision = 0;
  // Each expected state after one more streamed event is let through.
  for (const [events, state] of [[0, 'waiting_first'], [1, 'reasoning'], [1, 'tool_call'], [1, 'waiting_first'], [1, 'answer']]) {
    for (let n = 0; n < events; n += 1) {
      await until(() => release);
      const open = release;
      release = null;
      open();
    }
    const shown = await until(async () => {
      const snapshot = await snapshotOf(host, run.id);
      return snapshot.execution.modelState === state && snapshot.revision > revision ? snapshot : null;
    });
    if (state === 'waiting_first') assert.equal(shown.execution.firstResponseMs, null);
    else assert.ok(Number.isSafeInteger(shown.execution.firstResponseMs));
    revision = shown.revision;
  }
  // The read that ends the stream.
  await until(() => release);
  release();
  const done = await settled(host, run.id);
  assert.equal(done.execution.modelState, undefined, 'a finished run has no model state');
  await host.stop();
});

test('a foreground task run counts its reported attempts by phase, a repeated BeginAttempt once', async () => {
  const host = await engine();
  const run = await host.request(start('phases', { task: { version: 3 } }));
  const report = (inputTokens) => ({
    version: 1, status: 'succeeded', durationMs: 500, errorCode: null, providerRequestId: null,
    usage: { inputTokens, outputTokens: 5, cachedInputTokens: null, reasoningTokens: 3, cacheWriteTokens: null },
  });
  for (const [phase, text] of [['contract', contract()], ['work', 'written'], ['review', review('completed')]]) {
    const item = await nextWork(host, run.id, 'model');
    assert.equal(item.run.phase, phase);
    const attemptId = `a-${phase}`;
    await host.request({ command: 'Claim', workId: item.id, executorId: EX });
    for (let n = 0; n < 2; n += 1)
      assert.deepEqual(await host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId, estimatedInputTokens: 900 }), { queued: false });
    const waiting = await snapshotOf(host, run.id);
    assert.deepEqual([waiting.execution.modelState, waiting.execution.firstResponseMs], ['waiting_first', null]);
    await host.request({
      command: 'ReportModel', workId: item.id, executorId: EX,
      report: { version: 1, phase, status: 'streaming', durationMs: 10, channels: { text: 0, reasoning: 4, tools: 0 }, inputTokens: 900, outputTokens: 0 },
    });
    assert.equal((await snapshotOf(host, run.id)).execution.modelState, 'reasoning');
    await host.request({ command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId, report: report(phase === 'work' ? 200 : 100) });
    await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { text, toolCalls: [], finishReason: 'stop' } });
  }
  const done = await settled(host, run.id);
  assert.equal(done.state, 'completed');
  const { requests, attempts, modelMs, reservedTokens, usage: reported } = done.execution;
  assert.deepEqual(requests, { contract: 1, work: 1, review: 1, auxiliary: 0, retriesRecorded: true });
  assert.deepEqual([attempts, modelMs, reservedTokens], [3, 1500, 415]);
  assert.deepEqual(reported, { inputTokens: 400, outputTokens: 15, reasoningTokens: 9, reportedRequests: 3, costRequests: 0 });
  await host.stop();
});

test('a model call the engine was streaming when it stopped ends as failed, and the run calls again', async () => {
  const directory = tempDirectory();
  const first = new TestHost(directory, (method) => (method === 'ModelOpen' ? { headers: {}, status: 200 } : undefined));
  await first.start();
  const run = await first.request(background('restart'));
  await until(async () => (await snapshotOf(first, run.id)).execution.modelState === 'waiting_first');
  await first.kill();

  const second = new TestHost(directory, scriptedModel([[answer('done'), usage({ prompt_tokens: 3, completion_tokens: 1 })]]));
  await second.start();
  const done = await settled(second, run.id);
  const { attempts } = await second.request({ command: 'Attempts', runId: run.id });
  assert.deepEqual(attempts.map((a) => [a.status, a.errorCode]), [['failed', 'incomplete_stream'], ['completed', null]]);
  assert.deepEqual([done.execution.requests.work, done.execution.attempts, done.execution.modelState], [2, 2, undefined]);
  assert.equal(done.execution.reservedTokens, undefined, 'the lost call reported nothing and estimated nothing');
  await second.stop();
});
