import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { readStoredText } from '../lib/results.mjs';
import { EX, engine, modelStep, nextWork, scope, settled, start } from './executor.mjs';

const MIB = 1024 * 1024;
const QUOTA = { primaryBytes: 100_000, primaryBlocks: 2, archiveBytes: 100_000, archiveBlocks: 8 };

// A run whose one tool call stores a text part of `characters`; `finish`
// lets the run complete, else it stays running with its call open.
async function runWithPart(host, chatId, characters, finish = true) {
  const run = await host.request(start(chatId));
  await modelStep(host, run.id, { text: '', finishReason: 'tool_calls', toolCalls: [{ id: `${chatId}-call`, name: 'note_read', arguments: {} }] });
  const item = await nextWork(host, run.id, 'tool');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  await host.request({ command: 'StoreToolResultPart', workId: item.id, executorId: EX, part: { kind: 'text', index: 0, text: chatId.repeat(characters / chatId.length) } });
  if (!finish) return { run, item };
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { status: 'succeeded', data: 'stored' } });
  await modelStep(host, run.id, { text: 'done' });
  await settled(host, run.id);
  return { run, item };
}

const partBytes = (host, runId, store = 'primary') => {
  const folder = store === 'primary' ? path.join(host.directory, 'runs', runId, 'results') : path.join(host.directory, 'results-archive', runId);
  return fs.readdirSync(folder).reduce((sum, name) => sum + fs.statSync(path.join(folder, name)).size, 0);
};

test('result storage: figures, archiving of finished unpinned runs, pins and a doubled quota', async () => {
  const host = await engine({ resultQuota: QUOTA });
  const done = await runWithPart(host, 'done', 4000);
  const pinned = await runWithPart(host, 'pinned', 3000);
  assert.deepEqual(await host.request({ command: 'PinResults', runId: pinned.run.id, pinned: true }), { runId: pinned.run.id, pinned: true });
  const storage = await host.request({ command: 'ResultStorage', scope });
  assert.deepEqual(storage, {
    version: 1,
    primary: { usedBytes: partBytes(host, done.run.id) + partBytes(host, pinned.run.id), limitBytes: 100_000, usedBlocks: 2, limitBlocks: 2 },
    archive: { usedBytes: 0, limitBytes: 100_000, usedBlocks: 0, limitBlocks: 8 },
    reservedBytes: 0,
    pinnedRuns: [pinned.run.id],
  });
  // Another scope sees none of it.
  const other = await host.request({ command: 'ResultStorage', scope: { accountId: 'someone', workspaceId: 'desktop' } });
  assert.equal(other.primary.usedBlocks, 0);

  // An active run's part takes the store over its block limit: the run
  // pauses before its next model step and cannot resume while it is over.
  const active = await runWithPart(host, 'active', 2000, false);
  await host.request({ command: 'Complete', workId: active.item.id, executorId: EX, result: { status: 'succeeded', data: 'x' } });
  const paused = await settled(host, active.run.id, ['paused']);
  assert.equal(paused.interruption.reason, 'result_storage');
  const over = await host.request({ command: 'ResultStorage', scope });
  assert.equal(over.primary.usedBlocks, 3);
  assert.equal(over.reservedBytes, 2 * MIB, 'the active run keeps its reserve');
  await assert.rejects(host.request({ command: 'Resume', runId: active.run.id, interruptionId: paused.interruption.id }), /result_quota_exceeded/);

  // Archiving moves only the finished, unpinned run; the archive stays readable.
  const archived = await host.request({ command: 'ArchiveResults', scope });
  assert.deepEqual(archived.archived, [done.run.id]);
  assert.deepEqual(archived.kept.sort((a, b) => a.reason.localeCompare(b.reason)), [
    { runId: active.run.id, reason: 'active' }, { runId: pinned.run.id, reason: 'pinned' },
  ]);
  assert.equal(archived.storage.primary.usedBlocks, 2);
  assert.equal(archived.storage.archive.usedBytes, partBytes(host, done.run.id, 'archive'));
  assert.equal(readStoredText(host.directory, done.run.id, 'done-call'), 'done'.repeat(1000));
  await host.request({ command: 'Resume', runId: active.run.id, interruptionId: paused.interruption.id });
  await nextWork(host, active.run.id, 'model');

  // Unpinned, the run's results may go too.
  await host.request({ command: 'PinResults', runId: pinned.run.id, pinned: false });
  assert.deepEqual((await host.request({ command: 'ArchiveResults', scope })).archived, [pinned.run.id]);

  const doubled = await host.request({ command: 'IncreaseResultQuota', scope });
  assert.deepEqual([doubled.primary.limitBytes, doubled.primary.limitBlocks, doubled.archive.limitBytes, doubled.archive.limitBlocks],
    [200_000, 4, 200_000, 16]);
  assert.equal((await host.request({ command: 'ResultStorage', scope })).primary.limitBlocks, 4, 'the new quota is kept');
  for (let step = 2; step < 64; step *= 2) await host.request({ command: 'IncreaseResultQuota', scope });
  await assert.rejects(host.request({ command: 'IncreaseResultQuota', scope }), /result_quota_maximum/);
  await host.stop();
});

test('the archive keeps a run whose results do not fit it, and a run with an unknown action', async () => {
  const host = await engine({ resultQuota: { ...QUOTA, primaryBlocks: 10, archiveBlocks: 1 } });
  const first = await runWithPart(host, 'first', 1000);
  const second = await runWithPart(host, 'second', 1200);
  const unknown = await runWithPart(host, 'unknown', 1000, false);
  await host.request({ command: 'Recover', runId: unknown.run.id, executorId: 'another-executor' });
  await host.request({ command: 'Cancel', runId: unknown.run.id }).catch(() => {});
  const answer = await host.request({ command: 'ArchiveResults', scope });
  assert.equal(answer.archived.length, 1);
  const reasons = Object.fromEntries(answer.kept.map((entry) => [entry.runId, entry.reason]));
  assert.equal(reasons[answer.archived[0] === first.run.id ? second.run.id : first.run.id], 'archive_full');
  assert.equal(reasons[unknown.run.id], 'unknown_effect');
  await host.stop();
});
