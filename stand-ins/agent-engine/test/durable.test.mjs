import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { EX, nextWork } from './executor.mjs';
import { call, claimCall, complete, contents, durableEngine, durableStart, fixture } from './durable.mjs';

const cases = JSON.parse(fs.readFileSync(new URL('./write-cases.json', import.meta.url), 'utf8'));
const expand = (value) => (value && typeof value === 'object' && 'repeat' in value ? value.repeat.repeat(value.count) : value);
const digest = (text) => crypto.createHash('sha256').update(text).digest('hex');

test('project writes follow the write rules and never reach outside the project', async (t) => {
  const host = await durableEngine();
  for (const [index, entry] of cases.entries()) {
    await t.test(entry.name, async () => {
      const files = Object.fromEntries(Object.entries(entry.files ?? {}).map(([name, text]) => [name, expand(text)]));
      const { project, outside } = fixture({ files, links: entry.links });
      const outsideBefore = contents(outside);
      const run = await host.request(durableStart(`table-${index}`, project));
      if (entry.read) await call(host, run.id, 'project_read_file', { path: entry.read }).catch(() => {});
      const args = Object.fromEntries(Object.entries(entry.args).map(([key, value]) => [
        key, typeof value === 'string' ? value.replace('@outside', outside).replace('@project', project) : expand(value),
      ]));
      const before = contents(project);
      const written = call(host, run.id, entry.tool, args);
      if (entry.expect.code) {
        await assert.rejects(written, new RegExp(`Kernel: ${entry.expect.code}$`));
        assert.deepEqual(contents(project), before, 'nothing in the project changed');
      } else {
        const answer = await written;
        for (const [key, value] of Object.entries(entry.expect.answer ?? {}))
          assert.deepEqual(answer[key], value === 'digest' ? digest(args.content ?? args.contents ?? args.file_path) : value, key);
        for (const [name, text] of Object.entries(entry.expect.files ?? {}))
          assert.equal(fs.readFileSync(path.join(project, name), 'utf8'), text);
      }
      assert.deepEqual(contents(outside), outsideBefore, 'nothing outside the project changed');
      await host.request({ command: 'Cancel', runId: run.id });
    });
  }
  await host.stop();
});

test('a repeated WriteFile of one work item writes once and answers the same', async () => {
  const host = await durableEngine();
  const { project } = fixture();
  const run = await host.request(durableStart('repeat', project));
  const item = await claimCall(host, run.id, 'project_write_file', { path: 'log.txt', content: 'line\n', mode: 'append' });
  const first = await host.request({ command: 'WriteFile', workId: item.id, executorId: EX });
  const second = await host.request({ command: 'WriteFile', workId: item.id, executorId: EX });
  assert.deepEqual(second, first);
  assert.equal(fs.readFileSync(path.join(project, 'log.txt'), 'utf8'), 'line\n');
  await assert.rejects(host.request({ command: 'WriteFile', workId: item.id, executorId: 'other' }), /Kernel: work_not_claimed/);
  await assert.rejects(host.request({ command: 'ReadFile', workId: item.id, executorId: EX }), /Kernel: invalid_work/);
  await host.stop();
});

// A run that created new.txt, edited a.txt twice and appended to b.txt.
async function changedRun(host, chatId, { project }) {
  const run = await host.request(durableStart(chatId, project));
  assert.deepEqual([run.fileCheckpoint.version, run.fileCheckpoint.state, run.fileCheckpoint.files], [1, 'open', []]);
  await call(host, run.id, 'project_write_file', { path: 'dir/new.txt', content: 'created' });
  const item = await claimCall(host, run.id, 'project_edit_file', { path: 'a.txt', old_text: 'one', new_text: 'two' });
  await host.request({ command: 'WriteFile', workId: item.id, executorId: EX });
  const change = { path: 'a.txt', isNew: false, added: 1, removed: 1, lines: [], more: 0, truncated: false };
  await complete(host, item, { status: 'succeeded', data: { structuredContent: { change } } });
  await call(host, run.id, 'project_edit_file', { path: 'a.txt', old_text: 'two', new_text: 'three' });
  await call(host, run.id, 'project_write_file', { path: 'b.txt', content: '+', mode: 'append' });
  const item2 = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item2.id, executorId: EX });
  await host.request({ command: 'Complete', workId: item2.id, executorId: EX, result: { text: 'done', toolCalls: [], finishReason: 'stop' } });
  const done = await host.request({ command: 'Snapshot', runId: run.id });
  return { run, done };
}

test('the file checkpoint lists each changed file once with the receipt diff, and undo restores them', async () => {
  const host = await durableEngine();
  const folders = fixture({ files: { 'a.txt': 'one', 'b.txt': 'b' } });
  const { run, done } = await changedRun(host, 'undo', folders);
  assert.deepEqual(done.fileCheckpoint.files.map((file) => [file.path, file.isNew, file.undoable, file.added]),
    [['dir/new.txt', true, true, 0], ['a.txt', false, true, 1], ['b.txt', false, true, 0]]);
  assert.equal(done.fileCheckpoint.files[1].diff.removed, 1);
  assert.equal(done.fileCheckpoint.files[1].projectPath, path.join(folders.project, 'a.txt'));

  const undo = { command: 'UndoFiles', runId: run.id, chatId: 'undo', checkpointId: run.fileCheckpoint.id };
  await assert.rejects(host.request({ ...undo, chatId: 'other' }), /Kernel: not_found/);
  const { run: after } = await host.request(undo);
  assert.deepEqual([after.fileCheckpoint.state, after.fileCheckpoint.undo], ['undone', { restored: 3, total: 3, conflicts: [] }]);
  assert.deepEqual(contents(folders.project), { 'a.txt': 'one', 'b.txt': 'b' }, 'the created file is gone, the folder stays');
  assert.ok(fs.statSync(path.join(folders.project, 'dir')).isDirectory());
  await host.stop();
});

test('an outside change blocks the undo, which overwrites nothing until the file is put back', async () => {
  const host = await durableEngine();
  const folders = fixture({ files: { 'a.txt': 'one', 'b.txt': 'b' } });
  const { run } = await changedRun(host, 'conflict', folders);
  fs.writeFileSync(path.join(folders.project, 'a.txt'), 'changed by hand');
  const undo = { command: 'UndoFiles', runId: run.id, chatId: 'conflict', checkpointId: run.fileCheckpoint.id };
  const { run: blocked } = await host.request(undo);
  assert.equal(blocked.fileCheckpoint.state, 'blocked');
  assert.deepEqual(blocked.fileCheckpoint.undo.conflicts.map((entry) => entry.path), ['a.txt']);
  assert.equal(blocked.fileCheckpoint.undo.restored, 1, 'only the newer change was undone');
  assert.deepEqual(contents(folders.project), { 'a.txt': 'changed by hand', 'b.txt': 'b', 'dir/new.txt': 'created' });

  fs.writeFileSync(path.join(folders.project, 'a.txt'), 'three');
  const { run: resumed } = await host.request(undo);
  assert.equal(resumed.fileCheckpoint.state, 'undone');
  assert.deepEqual(contents(folders.project), { 'a.txt': 'one', 'b.txt': 'b' });
  await host.stop();
});

test('an interrupted undo resumes with the files it has not restored', async () => {
  const host = await durableEngine({ undoInterruptAfter: 1 });
  const folders = fixture({ files: { 'a.txt': 'one', 'b.txt': 'b' } });
  const { run } = await changedRun(host, 'resume', folders);
  const undo = { command: 'UndoFiles', runId: run.id, chatId: 'resume', checkpointId: run.fileCheckpoint.id };
  await assert.rejects(host.request(undo), /Kernel: undo_interrupted/);
  const halfway = await host.request({ command: 'Snapshot', runId: run.id });
  assert.deepEqual([halfway.fileCheckpoint.state, halfway.fileCheckpoint.undo.restored], ['undoing', 1]);
  assert.equal(fs.readFileSync(path.join(folders.project, 'b.txt'), 'utf8'), 'b');
  const { run: after } = await host.request(undo);
  assert.deepEqual([after.fileCheckpoint.state, after.fileCheckpoint.undo.restored], ['undone', 3]);
  assert.deepEqual(contents(folders.project), { 'a.txt': 'one', 'b.txt': 'b' });
  await host.stop();
});

test('undo refuses a changed file that became a link, and nothing outside changes', async (t) => {
  for (const [name, swap] of [
    ['the file became a link', ({ project, outside }) => {
      fs.rmSync(path.join(project, 'dir/new.txt'));
      fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(project, 'dir/new.txt'));
    }],
    ['its folder became a link', ({ project, outside }) => {
      fs.mkdirSync(path.join(outside, 'dir'));
      fs.writeFileSync(path.join(outside, 'dir/new.txt'), 'created');
      fs.rmSync(path.join(project, 'dir'), { recursive: true });
      fs.symlinkSync(path.join(outside, 'dir'), path.join(project, 'dir'));
    }],
  ]) {
    await t.test(name, async () => {
      const host = await durableEngine();
      const folders = fixture({ files: { 'a.txt': 'one', 'b.txt': 'b' } });
      const { run } = await changedRun(host, 'links', folders);
      swap(folders);
      const outsideBefore = contents(folders.outside);
      const undo = { command: 'UndoFiles', runId: run.id, chatId: 'links', checkpointId: run.fileCheckpoint.id };
      await assert.rejects(host.request(undo), /Kernel: path_outside_project/);
      assert.deepEqual(contents(folders.outside), outsideBefore);
      await host.stop();
    });
  }
});
