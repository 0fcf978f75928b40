import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TestHost, tempDirectory, until } from './host.mjs';
import { EX, engine, nextWork, settled, start } from './executor.mjs';

const scope = { accountId: 'acc', workspaceId: 'desktop' };

const RECORD_KEYS = [
  'advertisedTools', 'attemptId', 'channels', 'durationMs', 'errorCode', 'finishReason', 'format', 'modelId', 'origin', 'phase',
  'promptTokens', 'providerError', 'providerGenerationId', 'providerRequestId', 'runId', 'startedAt', 'status', 'turnIndex', 'usage', 'version',
];

// One streamed reply with the provider's generation id and usage.
function stream(step, reply) {
  const events = [
    { id: `gen-${step}`, choices: [{ index: 0, delta: { reasoning_content: 'hm' } }] },
    { id: `gen-${step}`, choices: [{ index: 0, delta: reply.call ? { tool_calls: [{ index: 0, id: reply.call, function: { name: 'zendrik_search_history', arguments: '{"query":"q"}' } }] } : { content: reply.text }, finish_reason: reply.call ? 'tool_calls' : 'stop' }] },
    { id: `gen-${step}`, choices: [], usage: { prompt_tokens: 100 + step, completion_tokens: 7 } },
  ];
  const body = `${events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join('')}data: [DONE]\n\n`;
  return [Buffer.from(body).toString('base64')];
}

test('Attempts pages a background run\'s own model calls with their step records and provider ids', async () => {
  const replies = [{ call: 'c1' }, { call: 'c2' }, { text: 'done' }];
  const streams = new Map();
  let step = 0;
  const host = new TestHost(tempDirectory(), (method, payload) => {
    if (method === 'ModelOpen') {
      step += 1;
      streams.set(payload.id, stream(step, replies.shift()));
      return { headers: { 'x-request-id': `req-${step}` }, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    return { error: 'unexpected_native' };
  });
  await host.start();
  const run = await host.request({
    command: 'Start', scope, commandId: 'cmd-attempts', chatId: 'attempts',
    request: {
      text: 'go', binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm-1' }, messages: [],
      tools: [{ id: 't-x', type: 'function', function: { name: 'note_write', parameters: { type: 'object' } } }], toolRoutes: [],
      assistantId: 'a', storageKey: 'k',
    },
    config: { executor: 'background-v1', maxSteps: 6 },
  });
  await until(async () => (await host.request({ command: 'Snapshot', runId: run.id })).state === 'completed', { timeoutMs: 60_000 });

  const first = await host.request({ command: 'Attempts', scope, runId: run.id, offset: 0, limit: 2 });
  assert.equal(first.total, 3);
  assert.equal(first.nextOffset, 2);
  const rest = await host.request({ command: 'Attempts', scope, runId: run.id, offset: 2 });
  assert.equal(rest.nextOffset, null);
  const attempts = [...first.attempts, ...rest.attempts];
  assert.deepEqual(Object.keys(attempts[0]).sort(), RECORD_KEYS);
  assert.deepEqual(attempts.map((a) => [a.turnIndex, a.status, a.finishReason, a.providerRequestId, a.providerGenerationId]), [
    [0, 'completed', 'tool_calls', 'req-1', 'gen-1'], [1, 'completed', 'tool_calls', 'req-2', 'gen-2'], [2, 'completed', 'stop', 'req-3', 'gen-3'],
  ]);
  const last = attempts[2];
  assert.equal(new Set(attempts.map((a) => a.attemptId)).size, 3);
  assert.deepEqual([last.version, last.runId, last.phase, last.modelId, last.origin, last.advertisedTools], [1, run.id, 'work', 'm-1', 'engine', ['note_write']]);
  assert.deepEqual({ ...last.channels.text, firstMs: typeof last.channels.text.firstMs }, { packets: 1, characters: 4, firstMs: 'number', lastMs: last.channels.text.lastMs });
  assert.equal(last.channels.reasoning.characters, 2);
  assert.equal(attempts[0].channels.tools.packets, 1);
  assert.deepEqual(last.usage, { inputTokens: 103, outputTokens: 7, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null });
  await assert.rejects(host.request({ command: 'Attempts', scope, runId: run.id, limit: 129 }), /invalid_page/);
  await host.stop();
});

test('Attempts pages a foreground run\'s reported attempts, a failed one included', async () => {
  const host = await engine();
  const run = await host.request(start('foreground'));
  const item = await nextWork(host, run.id, 'model');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  const report = (status, providerRequestId, errorCode = null) => ({
    version: 1, status, durationMs: 1234, errorClass: errorCode ? 'model' : null, errorCode, providerRequestId,
    usage: { inputTokens: 50, outputTokens: 5, cachedInputTokens: 0, reasoningTokens: null, cacheWriteTokens: null },
  });
  await host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId: 'a-1', estimatedInputTokens: 900 });
  await host.request({ command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId: 'a-1', report: report('failed', null, 'provider_timeout') });
  await host.request({ command: 'BeginAttempt', workId: item.id, executorId: EX, attemptId: 'a-2', estimatedInputTokens: 800 });
  await host.request({
    command: 'ReportModel', workId: item.id, executorId: EX,
    report: { version: 1, phase: 'work', status: 'streaming', durationMs: 10, channels: { text: 12, reasoning: 0, tools: 0 }, inputTokens: 800, outputTokens: 0 },
  });
  const running = (await host.request({ command: 'Attempts', scope, runId: run.id })).attempts[1];
  assert.equal(running.status, 'started');
  assert.equal(running.channels.text.characters, 12);
  await host.request({ command: 'ReportAttempt', workId: item.id, executorId: EX, attemptId: 'a-2', report: { ...report('succeeded', 'req-9'), version: 2, providerGenerationId: 'gen-9' } });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { text: 'ok', toolCalls: [], finishReason: 'stop' } });
  await settled(host, run.id);

  const { attempts, total } = await host.request({ command: 'Attempts', scope, runId: run.id });
  assert.equal(total, 2);
  assert.deepEqual(attempts.map((a) => [a.attemptId, a.origin, a.status, a.errorCode, a.promptTokens, a.durationMs, a.providerRequestId, a.providerGenerationId]), [
    ['a-1', 'executor', 'failed', 'provider_timeout', 900, 1234, null, null],
    ['a-2', 'executor', 'completed', null, 800, 1234, 'req-9', 'gen-9'],
  ]);
  assert.deepEqual([attempts[1].turnIndex, attempts[1].phase, attempts[1].usage.inputTokens], [0, 'work', 50]);
  await host.stop();
});
