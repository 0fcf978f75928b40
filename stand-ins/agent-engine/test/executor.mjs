// Helpers of the tests that play a foreground executor against the engine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { TestHost, tempDirectory, until } from './host.mjs';

export const scope = { accountId: 'acc', workspaceId: 'desktop' };
export const EX = 'ex-page';

export function tool(id, name) {
  return { id, type: 'function', function: { name, parameters: { type: 'object' } } };
}

export function start(chatId, config = {}) {
  return {
    command: 'Start',
    scope,
    commandId: `cmd-${chatId}`,
    chatId,
    request: {
      text: 'do it',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' },
      messages: [],
      tools: [tool('t-note', 'note_write'), tool('t-read', 'note_read')],
      toolRoutes: [
        { id: 't-note', serverId: 'notes', name: 'note_write' },
        { id: 't-read', serverId: 'notes', name: 'note_read' },
      ],
      assistantId: 'a',
      storageKey: 'k',
    },
    config: { maxSteps: 6, ...config },
  };
}

// The engine of these tests never asks the host for anything.
// Engines a failed test left running are stopped when the file ends.
const started = [];
after(() => {
  for (const host of started) if (host.child.exitCode === null) host.child.kill('SIGKILL');
});

// natives: answers the engine's native requests (none are expected by default).
export async function engine(control = null, natives = () => ({ error: 'unexpected_native' })) {
  const directory = tempDirectory();
  if (control) fs.writeFileSync(path.join(directory, 'standin-control.json'), JSON.stringify(control));
  const host = new TestHost(directory, natives);
  started.push(host);
  await host.start();
  return host;
}

export async function nextWork(host, runId, kind) {
  const { work } = await until(async () => {
    const answer = await host.request({ command: 'Work', runId, executorId: EX });
    return answer.work.some((item) => item.kind === kind) ? answer : null;
  });
  return work.find((item) => item.kind === kind);
}

// Claims the next model item and completes it with `result`.
export async function modelStep(host, runId, result) {
  const item = await nextWork(host, runId, 'model');
  assert.deepEqual(await host.request({ command: 'Claim', workId: item.id, executorId: EX }), { claimed: true });
  await host.request({ command: 'Complete', workId: item.id, executorId: EX, result: { toolCalls: [], finishReason: 'stop', ...result } });
  return item;
}

export async function settled(host, runId, states = ['completed', 'failed', 'blocked', 'budget_exhausted']) {
  return until(async () => {
    const run = await host.request({ command: 'Snapshot', runId });
    return states.includes(run.state) ? run : null;
  });
}

export const contract = (extra = {}) => JSON.stringify({
  kind: 'task_contract', mode: 'execute', workScale: 'simple', plan: [{ title: 'write', status: 'pending' }],
  requirements: [{ id: 'r1', description: 'a note exists', verification: 'answer' }], ...extra,
});
export const review = (decision, nextAction = '') => JSON.stringify({
  kind: 'task_review', decision, nextAction, assessments: [{ id: 'r1', status: decision === 'completed' ? 'fulfilled' : 'pending', evidence: [] }],
});

