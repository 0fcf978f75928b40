import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EX, engine, modelStep, nextWork, settled, start } from './executor.mjs';
import { sseChunks, until } from './host.mjs';

const snapshotOf = (host, runId) => host.request({ command: 'Snapshot', runId });

test('a run waits for permission while an operation awaits approval', async () => {
  const host = await engine();
  const payload = start('ask');
  payload.request.toolRoutes[0].permission = 'ask';
  const run = await host.request(payload);
  await modelStep(host, run.id, { text: '', finishReason: 'tool_calls', toolCalls: [{ id: 'c1', name: 'note_write', arguments: {} }] });
  const item = await nextWork(host, run.id, 'tool');
  assert.equal((await snapshotOf(host, run.id)).activity.state, 'waiting_permission');
  await host.request({ command: 'PermitWork', workId: item.id, executorId: EX, allowed: true });
  assert.equal((await snapshotOf(host, run.id)).activity.state, 'running');
  await host.stop();
});

test('applied steering opens the turn of the step that takes it', async () => {
  const host = await engine();
  const run = await host.request(start('steer'));
  const first = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: first.id, executorId: EX });
  await host.request({ command: 'Steer', runId: run.id, inputId: 's1', text: 'shorter' });
  await host.request({ command: 'Complete', workId: first.id, executorId: EX,
    result: { text: 'a', toolCalls: [{ id: 'p', name: 'zendrik_update_plan', arguments: { plan: [] } }] } });
  const second = await modelStep(host, run.id, { text: 'b' });
  assert.equal(second.run.turnIndex, 1);
  const done = await settled(host, run.id);
  assert.deepEqual(done.turns[1].steps.map((step) => step.kind), ['steering', 'model']);
  assert.deepEqual(done.turns[1].steps[0], { kind: 'steering', inputId: 's1', text: 'shorter' });
  assert.equal(done.steering[0].turnIndex, 1);
  await host.stop();
});

test('a background model step keeps its streamed reasoning', async () => {
  const replies = [{ reasoning: 'thinking first', text: 'answer' }];
  const streams = new Map();
  const host = await engine(null, (method, payload) => {
    if (method === 'ModelOpen') {
      streams.set(payload.id, sseChunks(replies.shift()));
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    return { error: 'unexpected_native' };
  });
  const run = await host.request(start('think', { executor: 'background-v1' }));
  const done = await settled(host, run.id);
  assert.deepEqual(done.turns[0].steps[0].reasoning, 'thinking first');
  assert.deepEqual(done.result, { text: 'answer' });
  await host.stop();
});

test('a reached budget limit pauses the run until Resume raises it', async (t) => {
  for (const [limit, budget, raised] of [
    ['modelRequests', { modelRequests: 1 }, { modelRequests: 5 }],
    ['activeMs', { activeMs: 0 }, { activeMs: 3_600_000 }],
  ]) {
    await t.test(limit, async () => {
      const host = await engine();
      const run = await host.request(start(`budget-${limit}`, { executionBudget: budget }));
      if (limit === 'modelRequests') {
        const item = await nextWork(host, run.id, 'model');
        await host.request({ command: 'Claim', workId: item.id, executorId: EX });
        await host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId: 'a1' });
        await host.request({ command: 'Complete', workId: item.id, executorId: EX,
          result: { text: '', toolCalls: [{ id: 'p', name: 'zendrik_update_plan', arguments: { plan: [] } }] } });
      }
      const paused = await settled(host, run.id, ['paused']);
      assert.deepEqual([paused.interruption.reason, paused.interruption.limit], ['budget', limit]);
      const resume = { command: 'Resume', runId: run.id, interruptionId: paused.interruption.id };
      await assert.rejects(host.request(resume), /Kernel: budget_not_raised/);
      await assert.rejects(host.request({ ...resume, executionBudget: budget }), /Kernel: budget_not_raised/);
      const resumed = await host.request({ ...resume, executionBudget: raised });
      assert.equal(resumed.interruption, null);
      await modelStep(host, run.id, { text: 'done' });
      assert.equal((await settled(host, run.id)).state, 'completed');
      await host.stop();
    });
  }
});

// Paused while its model request is still opening and resumed before that
// request's answer (the host's "cancelled") comes back: the answer belongs
// to the interrupted attempt, and the resumed run asks again and completes.
test('a run resumed before its interrupted model request answers goes on to complete', async () => {
  let releaseFirst;
  let opens = 0;
  const streams = new Map();
  const host = await engine(null, (method, payload) => {
    if (method === 'ModelOpen') {
      opens += 1;
      if (opens === 1) return new Promise((resolve) => (releaseFirst = resolve));
      streams.set(payload.id, sseChunks({ text: 'done after the pause' }));
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    if (method === 'ModelCancel') return {};
    return { error: 'unexpected_native' };
  });
  const run = await host.request(start('pause-open', { executor: 'background-v1' }));
  await until(() => releaseFirst);
  const paused = await host.request({ command: 'Pause', runId: run.id });
  await host.request({ command: 'Resume', runId: run.id, interruptionId: paused.interruption.id });
  releaseFirst({ error: 'cancelled' });
  const done = await settled(host, run.id);
  assert.equal(done.state, 'completed', JSON.stringify(done.error));
  assert.deepEqual(done.result, { text: 'done after the pause' });
  assert.equal(opens, 2);
  await host.stop();
});
