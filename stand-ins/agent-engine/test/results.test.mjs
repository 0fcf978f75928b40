import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { TestHost, sseChunks, tempDirectory, until } from './host.mjs';

const scope = { accountId: 'acc', workspaceId: 'desktop' };
// Conditions are polled; the bound only ends a test that would hang.
const PATIENT = { timeoutMs: 60_000 };

// A run whose model calls one interface tool, then answers with the tool
// message it was given.
function resultHost(directory, opened) {
  const replies = [{ toolCalls: [{ id: 'call/1', name: 'project_read_file', arguments: { path: 'big.log' } }] }, { text: 'read it' }];
  const streams = new Map();
  return new TestHost(directory, (method, payload) => {
    if (method === 'ModelOpen') {
      opened.push(payload);
      streams.set(payload.id, sseChunks(replies.shift() ?? { text: 'no more' }));
      return { headers: { 'content-type': 'text/event-stream' }, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    return { error: 'native_tool_unavailable' };
  });
}

test('StoreToolResultPart keeps a claimed item\'s parts in the run\'s folder and answers their references', async () => {
  const directory = tempDirectory();
  const opened = [];
  const host = resultHost(directory, opened);
  await host.start();
  const run = await host.request({
    command: 'Start',
    scope,
    commandId: 'cmd-results',
    chatId: 'results',
    request: {
      text: 'read the log',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' },
      messages: [],
      tools: [{ id: 't-read', type: 'function', function: { name: 'project_read_file', parameters: { type: 'object' } } }],
      toolRoutes: [{ id: 't-read', serverId: 'zendrik-project', name: 'project_read_file' }],
      assistantId: 'a',
      storageKey: 'k',
    },
    config: { executor: 'background-v1', maxSteps: 4 },
  });
  const { work } = await until(async () => {
    const answer = await host.request({ command: 'Work', runId: run.id, executorId: 'ex1' });
    return answer.work.length ? answer : null;
  }, PATIENT);
  const workId = work[0].id;
  assert.deepEqual(await host.request({ command: 'Claim', workId, executorId: 'ex1' }), { claimed: true });

  const text = `${'строка журнала\n'.repeat(40_000)}😀`;
  const stored = await host.request({ command: 'StoreToolResultPart', scope, workId, executorId: 'ex1', part: { kind: 'text', index: 0, text } });
  assert.deepEqual(stored.reference, {
    version: 1,
    runId: run.id,
    operationId: 'call/1',
    kind: 'text',
    index: 0,
    file: 'call.2f.1.text-0.json',
    characters: text.length,
    bytes: Buffer.byteLength(text),
  });
  const media = await host.request({
    command: 'StoreToolResultPart', scope, workId, executorId: 'ex1', part: { kind: 'media', index: 1, mimeType: 'image/png', data: 'iVBORw0KGgo=' },
  });
  assert.equal(media.reference.bytes, 8);

  const folder = path.join(directory, 'runs', run.id, 'results');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['call.2f.1.media-1.json', 'call.2f.1.text-0.json']);
  const kept = JSON.parse(fs.readFileSync(path.join(folder, stored.reference.file), 'utf8'));
  assert.equal(kept.text, text);
  assert.equal(kept.workId, workId);

  // The same part again replaces it; another executor, a bad part or a
  // finished item is refused.
  await host.request({ command: 'StoreToolResultPart', scope, workId, executorId: 'ex1', part: { kind: 'text', index: 0, text: 'short' } });
  assert.equal(JSON.parse(fs.readFileSync(path.join(folder, stored.reference.file), 'utf8')).text, 'short');
  await assert.rejects(
    host.request({ command: 'StoreToolResultPart', scope, workId, executorId: 'ex2', part: { kind: 'text', index: 0, text: 'x' } }),
    /work_not_claimed/,
  );
  for (const part of [{ kind: 'text', index: 1, text: 'x' }, { kind: 'media', index: 8, mimeType: 'a/b', data: '' }, { kind: 'other', index: 0 }]) {
    await assert.rejects(host.request({ command: 'StoreToolResultPart', scope, workId, executorId: 'ex1', part }), /invalid_result_part/);
  }

  await host.request({ command: 'Complete', workId, executorId: 'ex1', result: { status: 'succeeded', data: 'preview', dataReference: stored.reference } });
  await until(async () => (await host.request({ command: 'Snapshot', runId: run.id })).state === 'completed', PATIENT);
  await assert.rejects(
    host.request({ command: 'StoreToolResultPart', scope, workId, executorId: 'ex1', part: { kind: 'text', index: 0, text: 'late' } }),
    /work_not_found/,
  );
  await host.stop();
  // The run's folder does not disturb loading the runs after a restart.
  const again = resultHost(directory, []);
  await again.start();
  assert.equal((await again.request({ command: 'Snapshot', runId: run.id })).state, 'completed');
  await again.stop();
});
