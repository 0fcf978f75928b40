// The commands over a run's results and attempts reach only runs of the
// caller's own account and workspace: another scope's run answers as a run
// that does not exist, and its work items as work that does not exist.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EX, engine, nextWork, scope, start } from './executor.mjs';

const other = [
  ['another account', { accountId: 'someone-else', workspaceId: 'desktop' }],
  ['another workspace', { accountId: scope.accountId, workspaceId: 'elsewhere' }],
];

const batch = { version: 1, profile: '', source: 'manual', status: 'complete', readOperations: 0, records: [] };

const RUN_COMMANDS = [
  ['Attempts', {}],
  ['PinResults', { pinned: true }],
  ['ReconcileEffect', { operationId: 'op-1', reconciliationId: 'r-1' }],
  ['ReconcileHistory', { reconciliationId: 'h-1', batch }],
  ['Reconciliations', {}],
  ['Jobs', {}],
];

const WORK_COMMANDS = [
  ['BeginAttempt', { attemptId: 'a-1', estimatedInputTokens: 10 }],
  ['ReportAttempt', { attemptId: 'a-1', report: { version: 1, status: 'completed' } }],
  ['ReportModel', { report: { version: 1, phase: 'work', status: 'streaming' } }],
  ['StoreToolResultPart', { part: { kind: 'text', index: 0, text: 'x' } }],
];

test('result and attempt commands refuse a run or work item of another scope', async (t) => {
  const host = await engine();
  const run = await host.request(start('scoped'));
  const item = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });

  for (const [name, foreign] of other) {
    await t.test(name, async () => {
      for (const [command, fields] of RUN_COMMANDS)
        await assert.rejects(host.request({ command, scope: foreign, runId: run.id, ...fields }), /not_found/, command);
      for (const [command, fields] of WORK_COMMANDS)
        await assert.rejects(host.request({ command, scope: foreign, workId: item.id, executorId: EX, ...fields }), /work_not_found/, command);
    });
  }

  await t.test('the run\'s own scope', async () => {
    for (const [command, fields] of RUN_COMMANDS.filter(([command]) => command !== 'Jobs'))
      await host.request({ command, scope, runId: run.id, ...fields });
    const [begin, report, model] = WORK_COMMANDS.map(([command, fields]) => ({ command, scope, workId: item.id, executorId: EX, ...fields }));
    assert.deepEqual(await host.request(begin), { queued: false });
    assert.deepEqual(await host.request(report), { recorded: true });
    assert.deepEqual(await host.request(model), { recorded: true });
    const history = await host.request({ command: 'Reconciliations', scope, runId: run.id });
    assert.equal(history.last.reconciliationId, 'h-1', 'the own scope\'s reconciliation was kept');
  });
  await host.stop();
});
