import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { EX, engine, modelStep, nextWork } from './executor.mjs';
import { call, complete, contents, durableStart, fixture } from './durable.mjs';
import { projectRead } from './host.mjs';

// The host reads files from disk, except a file it cannot read and one it
// answers as binary.
function natives(method, payload) {
  if (method === 'ProjectRead' && payload.args.path === 'locked.txt') return { error: 'permission_denied' };
  if (method === 'ProjectRead' && payload.args.path === 'image.png')
    return { binary: true, size: 4, truncated: false };
  return projectRead(method, payload);
}

// A durable run whose writes and edits wait for the user's approval.
function askingStart(chatId, project) {
  const start = durableStart(chatId, project);
  start.request.toolRoutes = start.request.toolRoutes.map((route) =>
    (route.name === 'project_read_file' ? route : { ...route, permission: 'ask' }));
  return start;
}

const reads = (host, file) => host.natives.filter((n) => n.method === 'ProjectRead' && n.payload.args.path === file).length;

const cases = [
  { name: 'an existing file the run never read is read, then asked about, then written',
    files: { 'a.txt': 'one\ntwo\n' }, args: { path: 'a.txt', content: 'three\n' }, reads: 1, written: 'three\n' },
  { name: 'an existing file the run has read is asked about at once',
    files: { 'a.txt': 'one\n' }, readFirst: true, args: { path: 'a.txt', content: 'two\n' }, reads: 1, written: 'two\n' },
  { name: 'a new file needs no read',
    files: {}, args: { path: 'dir/new.txt', content: '1\n2\n3\n4\n' }, reads: 0, written: '1\n2\n3\n4\n' },
  { name: 'an append needs no read',
    files: { 'a.txt': 'one\n' }, args: { path: 'a.txt', content: 'two\n', mode: 'append' }, reads: 0, written: 'one\ntwo\n' },
  { name: 'a file the host cannot read is refused without an approval',
    files: { 'locked.txt': 'secret\n' }, args: { path: 'locked.txt', content: 'x\n' }, reads: 1, refused: true },
  { name: 'a binary file is refused without an approval',
    files: { 'image.png': '\u0000PNG' }, args: { path: 'image.png', content: 'x\n' }, reads: 1, refused: true },
  { name: 'a digest other than the one read is refused without an approval',
    files: { 'a.txt': 'one\n' }, args: { path: 'a.txt', content: 'two\n', expected_sha256: 'f'.repeat(64) }, reads: 1, refused: true },
];

test('a write asks for approval only once it can apply', async (t) => {
  const host = await engine(null, natives);
  for (const [index, entry] of cases.entries()) {
    await t.test(entry.name, async () => {
      const { project } = fixture({ files: entry.files });
      const run = await host.request(askingStart(`approval-${index}`, project));
      const earlier = reads(host, entry.args.path);
      if (entry.readFirst) await call(host, run.id, 'project_read_file', { path: entry.args.path });
      const before = contents(project);
      const id = `write-${index}`;
      await modelStep(host, run.id, { text: '', finishReason: 'tool_calls', toolCalls: [{ id, name: 'project_write_file', arguments: entry.args }] });

      if (entry.refused) {
        await nextWork(host, run.id, 'model');
        const shown = await host.request({ command: 'Snapshot', runId: run.id });
        const step = shown.turns.flatMap((turn) => turn.steps).find((s) => s.kind === 'tool' && s.callId === id);
        assert.equal(step.receipt.status, 'failed');
        assert.equal(step.receipt.error.code, 'no_verified_version');
        assert.match(step.receipt.error.message, /^Нет проверенной версии файла для этого чата\. Прочитай файл через project_read_file/);
        const { work } = await host.request({ command: 'Work', runId: run.id, executorId: EX });
        assert.deepEqual(work.filter((item) => item.kind === 'tool'), [], 'nothing is offered for approval');
        assert.equal(reads(host, entry.args.path) - earlier, entry.reads);
        assert.deepEqual(contents(project), before);
      } else {
        const item = await nextWork(host, run.id, 'tool');
        assert.equal(item.needsApproval, true);
        assert.equal(reads(host, entry.args.path) - earlier, entry.reads, 'the reads before the approval');
        const asking = await host.request({ command: 'Snapshot', runId: run.id });
        assert.equal(asking.activity.state, 'waiting_permission');
        assert.deepEqual(asking.pendingCalls.map((c) => [c.id, c.approval]), [[id, 'waiting']]);
        assert.deepEqual(contents(project), before, 'nothing is written before the approval');

        await host.request({ command: 'PermitWork', workId: item.id, allowed: true });
        const permitted = await host.request({ command: 'Snapshot', runId: run.id });
        assert.deepEqual(permitted.pendingCalls.map((c) => [c.id, c.approval]), [[id, undefined]]);
        assert.deepEqual(await host.request({ command: 'Claim', workId: item.id, executorId: EX }), { claimed: true });
        const answer = await host.request({ command: 'WriteFile', workId: item.id, executorId: EX });
        assert.equal(answer.isNew, Object.keys(entry.files).length === 0);
        await complete(host, item, { status: 'succeeded', data: answer });
        assert.equal(fs.readFileSync(path.join(project, entry.args.path), 'utf8'), entry.written);
        assert.equal(reads(host, entry.args.path) - earlier, entry.reads, 'the write itself reads nothing');
      }
      await host.request({ command: 'Cancel', runId: run.id });
    });
  }
  await host.stop();
});
