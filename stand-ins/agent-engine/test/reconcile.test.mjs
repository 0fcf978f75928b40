import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { EX, nextWork, scope } from './executor.mjs';
import { call, claimCall, durableEngine, durableStart, fixture } from './durable.mjs';

// A write claimed by the executor, which is then lost: another executor's
// Recover blocks the run with the write's outcome unknown. `perform` runs
// between the claim and the loss.
async function lostWrite(host, chatId, files, args, perform) {
  const { project } = fixture({ files });
  const run = await host.request(durableStart(chatId, project));
  if (files['a.txt'] !== undefined) await call(host, run.id, 'project_read_file', { path: 'a.txt' });
  const item = await claimCall(host, run.id, 'project_write_file', args);
  await perform({ host, item, project });
  const blocked = await host.request({ command: 'Recover', runId: run.id, executorId: 'next-window' });
  assert.equal(blocked.interaction.kind, 'unknown_effect');
  return { run, item, project };
}

const writeIt = ({ host, item }) => host.request({ command: 'WriteFile', workId: item.id, executorId: EX });

test('ReconcileEffect decides a checkpointed write by the file as it now is, and never writes', async (t) => {
  const host = await durableEngine();
  const cases = [
    ['the write was made', { 'a.txt': 'old' }, writeIt, 'changed', 'new'],
    ['the write was never made', { 'a.txt': 'old' }, () => {}, 'absent', 'old'],
    ['a new file was never created', {}, () => {}, 'absent', null],
    ['the file changed after the write', { 'a.txt': 'old' }, async (context) => {
      await writeIt(context);
      fs.writeFileSync(path.join(context.project, 'a.txt'), 'someone else');
    }, 'unknown', 'someone else'],
    ['the file changed though the write was never made', { 'a.txt': 'old' }, ({ project }) => {
      fs.writeFileSync(path.join(project, 'a.txt'), 'someone else');
    }, 'unknown', 'someone else'],
  ];
  for (const [index, [name, files, perform, outcome, text]] of cases.entries()) {
    await t.test(name, async () => {
      const { run, item, project } = await lostWrite(host, `case-${index}`, files, { path: 'a.txt', content: 'new' }, perform);
      const answer = await host.request({ command: 'ReconcileEffect', scope, runId: run.id, operationId: item.operation.id, reconciliationId: `reconcile:${index}` });
      assert.equal(answer.outcome, outcome);
      const file = path.join(project, 'a.txt');
      assert.equal(fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null, text, 'nothing was written');
      if (outcome === 'unknown') {
        assert.equal(answer.run.state, 'blocked', 'an unknown outcome keeps the run blocked');
        return;
      }
      // A confirmed outcome settles the call; Resume continues the run.
      assert.equal(answer.run.state, 'paused');
      assert.deepEqual([answer.run.interruption.reason, answer.run.interruption.outcome], ['reconciled', outcome], 'the pause names what was found');
      await host.request({ command: 'Resume', runId: run.id, interruptionId: answer.run.interruption.id });
      const next = await nextWork(host, run.id, 'model');
      const receipt = next.run.journal.turns.flatMap((turn) => turn.steps).find((step) => step.callId === item.operation.id).receipt;
      assert.equal(receipt.status, outcome === 'changed' ? 'succeeded' : 'failed');
      if (outcome === 'absent') assert.equal(receipt.error.code, 'effect_absent');
      await host.request({ command: 'Cancel', runId: run.id });
    });
  }
  await host.stop();
});

test('a reconciliation id answers its first answer again; an operation other than a write stays unknown', async () => {
  const host = await durableEngine();
  const { run, item } = await lostWrite(host, 'again', { 'a.txt': 'old' }, { path: 'a.txt', content: 'new' }, writeIt);
  const ask = (operationId, reconciliationId) => host.request({ command: 'ReconcileEffect', scope, runId: run.id, operationId, reconciliationId });
  const first = await ask(item.operation.id, 'reconcile:1');
  const again = await ask(item.operation.id, 'reconcile:1');
  assert.equal(again.checkedAt, first.checkedAt);
  await assert.rejects(ask('other-op', 'reconcile:1'), /reconciliation_conflict/);

  const { project } = fixture({ files: { 'b.txt': 'x' } });
  const reading = await host.request(durableStart('read', project));
  const read = await claimCall(host, reading.id, 'project_read_file', { path: 'b.txt' });
  await host.request({ command: 'Recover', runId: reading.id, executorId: 'next-window' });
  const unknown = await host.request({ command: 'ReconcileEffect', scope, runId: reading.id, operationId: read.operation.id, reconciliationId: 'reconcile:2' });
  assert.equal(unknown.outcome, 'unknown');
  assert.equal(unknown.run.state, 'blocked');
  await host.stop();
});

test('ReconcileHistory merges the provider\'s usage into the attempts, the larger known value winning', async () => {
  const host = await durableEngine();
  const { project } = fixture();
  const run = await host.request(durableStart('history', project));
  const item = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  for (const [attemptId, providerRequestId] of [['a-1', 'req-1'], ['a-2', 'req-2'], ['a-3', 'req-2']]) {
    await host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId, estimatedInputTokens: 10 });
    await host.request({
      command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId,
      report: { version: 1, status: 'succeeded', durationMs: 5, errorClass: null, errorCode: null, providerRequestId,
        usage: { inputTokens: 100, outputTokens: 10, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null } },
    });
  }
  const usage = (fields) => ({ inputTokens: null, outputTokens: null, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null, ...fields });
  const batch = {
    version: 1, profile: 'reziv', source: 'manual', status: 'complete', readOperations: 0,
    records: [
      { generationId: null, requestId: 'req-1', currency: 'RUB', usage: usage({ inputTokens: 120, outputTokens: 5, cachedInputTokens: 30, costRub: 0.25 }) },
      { generationId: null, requestId: 'req-2', currency: null, usage: usage({}) },
      { generationId: 'gen-x', requestId: 'req-x', currency: null, usage: usage({}) },
    ],
  };
  const answer = await host.request({ command: 'ReconcileHistory', scope, runId: run.id, reconciliationId: 'r-1', batch });
  assert.deepEqual({ ...answer, differences: undefined }, {
    reconciliationId: 'r-1', source: 'manual', status: 'complete', readOperations: 0,
    matched: 1, ambiguous: 1, notFound: 1, costUnknown: 0, differences: undefined,
  });
  assert.deepEqual(answer.differences, [
    { attemptId: 'a-1', field: 'inputTokens', local: 100, history: 120 },
    { attemptId: 'a-1', field: 'outputTokens', local: 10, history: 5 },
  ]);
  const { attempts } = await host.request({ command: 'Attempts', scope, runId: run.id });
  assert.deepEqual(attempts[0].usage, { inputTokens: 120, outputTokens: 10, cachedInputTokens: 30, reasoningTokens: null, cacheWriteTokens: null, costRub: 0.25 });
  assert.equal(attempts[1].usage.inputTokens, 100, 'an ambiguous record changes nothing');

  assert.deepEqual(await host.request({ command: 'ReconcileHistory', scope, runId: run.id, reconciliationId: 'r-1', batch: { ...batch, records: [] } }), answer);
  assert.deepEqual(await host.request({ command: 'Reconciliations', scope, runId: run.id }), { last: answer, readOperations: 0 });
  await assert.rejects(host.request({ command: 'ReconcileHistory', scope, runId: run.id, reconciliationId: 'r-2', batch: { ...batch, readOperations: 37 } }), /invalid_history_batch/);
  await host.stop();
});
