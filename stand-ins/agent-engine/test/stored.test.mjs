import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { TestHost, sseChunks, tempDirectory, until } from './host.mjs';

const scope = { accountId: 'acc', workspaceId: 'desktop' };

// 40,000 characters whose 16,384th unit is the high half of a pair, so the
// preview ends one unit early.
const OUTPUT = `${'a'.repeat(16_383)}😀${'b'.repeat(23_615)}`;

test('a 40,000-character tool output is stored, previewed and paged back whole through zendrik_read_result', async () => {
  const directory = tempDirectory();
  const replies = [
    { toolCalls: [{ id: 'call-1', name: 'project_search', arguments: { query: 'x' } }] },
    { toolCalls: [{ id: 'page-1', name: 'zendrik_read_result', arguments: { operationId: 'call-1', offset: 16_383 } }] },
    { toolCalls: [{ id: 'page-2', name: 'zendrik_read_result', arguments: { operationId: 'call-1', offset: 32_767, length: 16_384 } }] },
    { text: 'read all' },
  ];
  const bodies = [];
  const streams = new Map();
  const host = new TestHost(directory, (method, payload) => {
    if (method === 'ModelOpen') {
      bodies.push(JSON.parse(payload.body));
      streams.set(payload.id, sseChunks(replies.shift()));
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    if (method === 'Tool') return { content: [{ type: 'text', text: OUTPUT }] };
    return { error: 'unexpected_native' };
  });
  await host.start();
  const run = await host.request({
    command: 'Start', scope, commandId: 'cmd-stored', chatId: 'stored',
    request: {
      text: 'search', binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' }, messages: [],
      tools: [{ id: 't-search', type: 'function', function: { name: 'project_search', parameters: { type: 'object' } } }],
      toolRoutes: [{ id: 't-search', serverId: 'zendrik-project', name: 'project_search' }],
      assistantId: 'a', storageKey: 'k',
    },
    config: { executor: 'background-v1', maxSteps: 6 },
  });
  const done = await until(async () => {
    const shown = await host.request({ command: 'Snapshot', runId: run.id });
    return shown.state === 'completed' || shown.state === 'failed' ? shown : null;
  }, { timeoutMs: 60_000 });
  assert.equal(done.state, 'completed');

  const toolMessage = (body) => body.messages.at(-1).content;
  assert.equal(toolMessage(bodies[1]),
    `${'a'.repeat(16_383)}\n[Предпросмотр, не полный результат: 40000 chars; zendrik_read_result: operationId="call-1", offset=16383; no replay.]`);
  const first = JSON.parse(toolMessage(bodies[2]));
  const second = JSON.parse(toolMessage(bodies[3]));
  assert.deepEqual({ ...first, text: first.text.length }, { offset: 16_383, totalCharacters: 40_000, text: 16_384, nextOffset: 32_767, complete: false });
  assert.deepEqual({ ...second, text: second.text.length }, { offset: 32_767, totalCharacters: 40_000, text: 7_233, nextOffset: null, complete: false });
  assert.equal(`${'a'.repeat(16_383)}${first.text}${second.text}`, OUTPUT, 'the pages give back the output exactly');

  const stored = done.turns[0].steps.find((step) => step.kind === 'tool');
  assert.deepEqual(stored.outputReference, { version: 1, operationId: 'call-1', characters: 40_000 });
  assert.deepEqual(fs.readdirSync(path.join(directory, 'runs', run.id, 'results')), ['call-1.text-0.json']);
  // Journal pages are never shortened, though longer than a preview.
  assert.ok(toolMessage(bodies[2]).length > 16_384);
  const pageSteps = done.turns.slice(1).flatMap((turn) => turn.steps).filter((step) => step.kind === 'tool');
  assert.ok(pageSteps.every((step) => step.outputReference === undefined));
  await host.stop();
});

test('a wait cut short by the engine stopping is performed again once it restarts', async () => {
  const directory = tempDirectory();
  const natives = (replies) => {
    const streams = new Map();
    return (method, payload) => {
      if (method === 'ModelOpen') {
        streams.set(payload.id, sseChunks(replies.shift()));
        return { headers: {}, status: 200 };
      }
      if (method === 'ModelRead') {
        const chunks = streams.get(payload.id);
        return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
      }
      return { error: 'unexpected_native' };
    };
  };
  const first = new TestHost(directory, natives([{ toolCalls: [{ id: 'wait-1', name: 'zendrik_wait', arguments: { seconds: 3 } }] }]));
  await first.start();
  const run = await first.request({
    command: 'Start', scope, commandId: 'cmd-wait', chatId: 'wait',
    request: { text: 'wait', binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' }, messages: [], tools: [], toolRoutes: [], assistantId: 'a', storageKey: 'k' },
    config: { executor: 'background-v1', maxSteps: 4 },
  });
  const record = path.join(directory, 'runs', `${run.id}.json`);
  await until(() => {
    const saved = JSON.parse(fs.readFileSync(record, 'utf8'));
    // The model step is saved with its call pending: the wait has begun.
    return saved.pendingCalls.some((call) => call.id === 'wait-1');
  }, { timeoutMs: 60_000 });
  await first.kill();

  const second = new TestHost(directory, natives([{ text: 'waited' }]));
  await second.start();
  try {
    const done = await until(async () => {
      const shown = await second.request({ command: 'Snapshot', runId: run.id });
      return shown.state === 'completed' ? shown : null;
    }, { timeoutMs: 60_000 });
    const steps = done.turns.flatMap((turn) => turn.steps).filter((step) => step.kind === 'tool');
    assert.deepEqual(steps.map((step) => step.receipt), [{ status: 'succeeded', data: { kind: 'timer_elapsed', seconds: 3 } }]);
  } finally {
    await second.stop();
  }
});
