import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EX, contract, engine, modelStep, nextWork, review, settled, start } from './executor.mjs';

const task = { version: 3, maxStalledReviews: 2 };

test('a task run agrees a contract, works, and ends by its review', async () => {
  const host = await engine();
  const run = await host.request(start('task', { task }));
  assert.equal(run.task.phase, 'contract');

  const first = await nextWork(host, run.id, 'model');
  assert.equal(first.run.phase, 'contract');
  await host.request({ command: 'Claim', workId: first.id, executorId: EX });
  for (const text of ['not json', JSON.stringify({ kind: 'task_review' }), contract({ requirements: [] })])
    await assert.rejects(host.request({ command: 'Complete', workId: first.id, executorId: EX, result: { text, toolCalls: [] } }), /invalid_task_contract/);
  await host.request({ command: 'Complete', workId: first.id, executorId: EX, result: { text: contract(), toolCalls: [] } });

  const work = await modelStep(host, run.id, { text: 'the note is written' });
  assert.equal(work.run.phase, 'work');
  assert.equal(work.run.task.contract.requirements[0].id, 'r1');
  assert.deepEqual(work.run.task.plan, [{ title: 'write', status: 'pending' }]);
  assert.equal(work.run.counters.steps.used, 0, 'the contract step is no work step');

  const check = await modelStep(host, run.id, { text: review('completed') });
  assert.equal(check.run.phase, 'review');
  assert.equal(check.run.task.finalText, 'the note is written');
  const done = await settled(host, run.id);
  assert.equal(done.state, 'completed');
  assert.deepEqual(done.result, { text: 'the note is written' });
  assert.equal(done.task.status, 'completed');
  await host.stop();
});

test('review decisions: continue goes on until the stalled limit; needs_input and blocked block the run', async () => {
  const host = await engine();
  const cases = [
    { decisions: ['needs_input'], code: 'task_needs_input', message: 'which folder?' },
    { decisions: ['blocked'], code: 'task_blocked', message: 'which folder?' },
    { decisions: ['continue', 'continue'], code: 'task_blocked', message: 'which folder?' },
  ];
  for (const [index, { decisions, code, message }] of cases.entries()) {
    const run = await host.request(start(`review-${index}`, { task }));
    await modelStep(host, run.id, { text: contract() });
    for (const decision of decisions) {
      const step = await modelStep(host, run.id, { text: 'answer' });
      assert.equal(step.run.phase, 'work');
      await modelStep(host, run.id, { text: review(decision, 'which folder?') });
    }
    const ended = await settled(host, run.id);
    assert.equal(ended.state, 'blocked', `${decisions}`);
    assert.deepEqual(ended.error, { code, message });
  }
  await host.stop();
});

test('a background run ignores config.task', async () => {
  const host = await engine();
  const run = await host.request(start('bg', { task, executor: 'background-v1' }));
  assert.equal(run.task, null);
  await host.stop();
});
