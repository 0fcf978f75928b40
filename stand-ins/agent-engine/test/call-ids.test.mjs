// Every tool call of a run has an id of its own: the model's when it is a
// usable identifier no earlier call of the run had, else the engine's. The
// receipt, the work item and the journal all name the call by that id.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EX, engine, modelStep, nextWork, settled, start } from './executor.mjs';

const CASES = [
  // [name, the model's id in each step, whether the ids are kept]
  ['distinct ids', ['c1', 'c2'], true],
  ['the same id in each step', ['c1', 'c1'], false],
  ['no id', ['', ''], false],
  ['blank ids', [' ', ' '], false],
  ['an id too long to name an operation', ['x'.repeat(257), 'y'], false],
  ['an id with a control character', ['a\nb', 'c'], false],
];

async function callStep(host, runId, id, data) {
  await modelStep(host, runId, { text: '', finishReason: 'tool_calls', toolCalls: [{ id, name: 'note_write', arguments: { title: data } }] });
  const item = await nextWork(host, runId, 'tool');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { status: 'succeeded', data } });
  return item.operation.id;
}

test('each call of a run is named by an id of its own', async (t) => {
  const host = await engine();
  for (const [name, ids, kept] of CASES) {
    await t.test(name, async () => {
      const run = await host.request(start(`ids-${name}`));
      const operations = [await callStep(host, run.id, ids[0], 'first'), await callStep(host, run.id, ids[1], 'second')];
      await modelStep(host, run.id, { text: 'done' });
      const done = await settled(host, run.id);
      assert.equal(done.state, 'completed');

      const steps = done.turns.flatMap((turn) => turn.steps);
      const calls = steps.filter((step) => step.kind === 'model').flatMap((step) => step.toolCalls);
      const receipts = steps.filter((step) => step.kind === 'tool');
      assert.deepEqual(calls.map((call) => call.id), operations, 'work items carry the calls\' ids');
      assert.equal(new Set(operations).size, 2);
      for (const id of operations) assert.ok(id.trim() !== '' && Buffer.byteLength(id) <= 256 && !/[\u0000-\u001f]/.test(id), id);
      assert.deepEqual(receipts.map((step) => [step.callId, step.receipt.data]), [[operations[0], 'first'], [operations[1], 'second']]);
      if (kept) assert.deepEqual(operations, ids);
      else assert.notDeepEqual(operations, ids);
    });
  }
  await host.stop();
});
