import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EX, engine, modelStep, nextWork, settled, start } from './executor.mjs';

test('a foreground run offers its model steps as work items that carry the run', async () => {
  const host = await engine();
  const run = await host.request(start('fg'));
  assert.equal(run.execution.executor, undefined);

  const first = await modelStep(host, run.id, {
    text: 'writing', reasoning: 'think', usage: { inputTokens: 10, outputTokens: 3 }, finishReason: 'tool_calls',
    toolCalls: [{ id: 'c1', name: 'note_write', arguments: { title: 'n' } }],
  });
  assert.equal(first.run.phase, 'work');
  assert.equal(first.run.turnIndex, 0);
  assert.deepEqual(first.run.counters.steps, { used: 0, limit: 6 });
  assert.deepEqual(first.run.journal, { turns: [], historyWindowStart: 0, compactionMark: 0 });
  assert.equal(first.run.request.text, 'do it');
  assert.equal(first.run.config.maxSteps, 6);

  const toolItem = await nextWork(host, run.id, 'tool');
  assert.deepEqual(toolItem.operation, { id: 'c1', toolId: 'note_write', arguments: { title: 'n' } });
  await host.request({ command: 'Steer', runId: run.id, inputId: 's1', text: 'also a title' });
  await host.request({ command: 'Claim', workId: toolItem.id, executorId: EX });
  await host.request({ command: 'Complete', workId: toolItem.id, executorId: EX, result: { status: 'failed', error: { code: 'x' } } });

  const second = await modelStep(host, run.id, { text: 'done', context: { historyWindowStart: 1, compactionMark: 0 } });
  assert.equal(second.run.turnIndex, 1);
  assert.deepEqual(second.run.counters.steps, { used: 1, limit: 6 });
  assert.equal(second.run.counters.stalledTurns.used, 1, 'a turn whose results all failed made no progress');
  const [turn] = second.run.journal.turns;
  assert.deepEqual(turn.steps[0], {
    kind: 'model', content: 'writing', reasoning: 'think', usage: { inputTokens: 10, outputTokens: 3 }, finishReason: 'tool_calls',
    toolCalls: [{ id: 'c1', name: 'note_write', arguments: '{"title":"n"}' }],
  });
  assert.deepEqual(turn.steps[1], { kind: 'tool', callId: 'c1', receipt: { status: 'failed', error: { code: 'x' } } });
  assert.deepEqual(second.run.steering.map((input) => [input.id, input.text, input.status]), [['s1', 'also a title', 'applied']]);

  const done = await settled(host, run.id);
  assert.equal(done.state, 'completed');
  assert.deepEqual(done.result, { text: 'done' });
  assert.deepEqual(done.turns.map((entry) => entry.index), [0, 1]);
  await host.stop();
});

test('Complete refuses a result it cannot use; Fail fails the run; a paused step is offered afresh', async () => {
  const host = await engine();
  const run = await host.request(start('bad'));
  const item = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  for (const result of [null, { toolCalls: [] }, { text: 'x', toolCalls: [{ arguments: '{}' }] }, { text: 'x', finishReason: 'odd' }])
    await assert.rejects(host.request({ command: 'Complete', workId: item.id, executorId: EX, result }), /invalid_result/);
  await assert.rejects(host.request({ command: 'Complete', workId: item.id, executorId: 'other', result: { text: 'x' } }), /work_not_claimed/);

  const paused = await host.request({ command: 'Pause', runId: run.id });
  assert.deepEqual((await host.request({ command: 'Work', runId: run.id, executorId: EX })).work, []);
  await host.request({ command: 'Resume', runId: run.id, interruptionId: paused.interruption.id });
  const fresh = await nextWork(host, run.id, 'model');
  assert.notEqual(fresh.id, item.id);
  assert.deepEqual(await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { text: 'late' } }), { withdrawn: true });

  await host.request({ command: 'Claim', workId: fresh.id, executorId: EX });
  await host.request({ command: 'Fail', workId: fresh.id, error: { code: 'provider_status_500', message: 'down' } });
  const failed = await settled(host, run.id);
  assert.deepEqual([failed.state, failed.error], ['failed', { code: 'provider_status_500', message: 'down' }]);
  await host.stop();
});

test('BeginAttempt answers queued while the control says so, then admits and counts model requests', async () => {
  const host = await engine({ queuedAttempts: 2 });
  const run = await host.request(start('queued'));
  const item = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  const begin = (attemptId) => host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId });
  assert.deepEqual([await begin('a1'), await begin('a1'), await begin('a1')], [{ queued: true }, { queued: true }, { queued: false }]);
  await assert.rejects(host.request({ command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId: 'a0', report: {} }), /attempt_not_found/);
  assert.deepEqual(await host.request({ command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId: 'a1', report: { status: 'ok' } }), { recorded: true });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { text: 'again', toolCalls: [{ id: 'p', name: 'zendrik_update_plan', arguments: { plan: [] } }] } });
  const next = await nextWork(host, run.id, 'model');
  assert.deepEqual(next.run.counters.modelRequests, { used: 1, limit: 12 });
  await host.stop();
});

test('the step budget of a foreground run ends it budget_exhausted', async () => {
  const host = await engine();
  const run = await host.request(start('budget', { maxSteps: 1 }));
  await modelStep(host, run.id, { text: 'again', toolCalls: [{ id: 'p', name: 'zendrik_update_plan', arguments: { plan: [] } }] });
  const done = await settled(host, run.id);
  assert.equal(done.state, 'budget_exhausted');
  await host.stop();
});
