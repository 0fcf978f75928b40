import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { TestHost, sseChunks, tempDirectory, until } from './host.mjs';
import { EX, modelStep, nextWork, scope } from './executor.mjs';
import { diskTools } from './disk-tools.mjs';

const started = [];
after(() => {
  for (const host of started) if (host.child.exitCode === null) host.child.kill('SIGKILL');
});

// A project folder, and an engine whose model (the sub-agent's: the run
// itself is a foreground one) answers each ModelOpen with `reply(n)`.
async function exploreEngine(reply, hold = () => null) {
  const project = fs.realpathSync(tempDirectory());
  fs.mkdirSync(path.join(project, 'src'));
  fs.writeFileSync(path.join(project, 'src', 'main.js'), 'export function main() {}\n');
  const opened = [];
  const streams = new Map();
  const host = new TestHost(tempDirectory(), (method, payload) => {
    if (method === 'ModelOpen') {
      opened.push(JSON.parse(payload.body));
      streams.set(payload.id, sseChunks(reply(opened.length)));
      const head = { headers: { 'content-type': 'text/event-stream' }, status: 200 };
      // `hold(n)`: a promise the n-th call's head waits for.
      const held = hold(opened.length);
      return held ? held.then(() => head) : head;
    }
    if (method === 'ModelCancel') return {};
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    return diskTools(method, payload);
  });
  started.push(host);
  await host.start();
  return { host, project, opened };
}

function startExplore(chatId, project, config = {}) {
  return {
    command: 'Start', scope, commandId: `cmd-${chatId}`, chatId,
    request: {
      text: 'where is main?',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', cwd: project },
      messages: [],
      tools: [{ id: 't-explore', type: 'function', function: { name: 'project_explore', parameters: { type: 'object' } } }],
      toolRoutes: [{ id: 't-explore', serverId: 'zendrik-project', name: 'project_explore', permission: 'allow' }],
      assistantId: 'a', storageKey: 'k',
    },
    config: { maxSteps: 4, ...config },
  };
}

// The run's model asks for one exploration; the item is claimed and handed
// to the engine.
async function handOver(host, runId) {
  await modelStep(host, runId, { text: '', toolCalls: [{ id: 'x1', name: 'project_explore', arguments: { goal: 'find main' } }] });
  const item = await nextWork(host, runId, 'tool');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  assert.deepEqual(await host.request({ command: 'ExploreProject', workId: item.id, executorId: EX }), { accepted: true });
  return item;
}

// The receipt the engine gave the exploration's call.
async function receipt(host, runId) {
  return until(async () => {
    const run = await host.request({ command: 'Snapshot', runId });
    return run.turns.flatMap((turn) => turn.steps).find((step) => step.kind === 'tool' && step.callId === 'x1')?.receipt;
  }, { timeoutMs: 60_000 });
}

// Step n lists, searches or reads, in turn.
const READS = [['project_list_files', { path: 'src' }], ['project_search', { query: 'main' }], ['project_read_file', { path: 'src/main.js' }]];
const searching = (n) => ({ toolCalls: [{ id: `s${n}`, name: READS[(n - 1) % 3][0], arguments: READS[(n - 1) % 3][1] }] });

test('ExploreProject hands back at once; the sub-agent reads for at most eight steps, each one of the run\'s attempts, then its digest completes the item', async () => {
  const { host, project, opened } = await exploreEngine((n) => (n < 8 ? searching(n) : { text: 'src/main.js:1 main()' }));
  const run = await host.request(startExplore('steps', project));
  const item = await handOver(host, run.id);
  // Handed over again (a reloaded page), it is the same exploration.
  assert.deepEqual(await host.request({ command: 'ExploreProject', workId: item.id, executorId: EX }), { accepted: true });

  assert.deepEqual(await receipt(host, run.id), { status: 'succeeded', data: 'src/main.js:1 main()' });
  assert.equal(opened.length, 8);
  assert.ok(opened.slice(0, 7).every((body) => body.tools.map((t) => t.function.name).join() === 'project_list_files,project_search,project_read_file'));
  assert.equal(opened[7].tools, undefined, 'the last step may only answer');
  // Each step reads what the previous ones found.
  assert.match(opened[1].messages.at(-1).content, /main\.js/);
  assert.match(opened[3].messages.at(-1).content, /export function main/);
  const reads = host.natives.filter((n) => n.method === 'Tool' || n.method === 'ProjectRead');
  assert.deepEqual(reads.map((n) => n.method), ['Tool', 'Tool', 'ProjectRead', 'Tool', 'Tool', 'ProjectRead', 'Tool']);
  assert.ok(reads.every((n) => n.payload.root === project));
  assert.ok(host.natives.every((n) => ['ModelOpen', 'ModelRead', 'Tool', 'ProjectRead'].includes(n.method)), 'only reads and model calls');
  // The run goes on with the digest.
  const next = await nextWork(host, run.id, 'model');
  assert.equal(next.run.counters.modelRequests.used, 8, 'the sub-agent\'s calls count for the run');
  const { attempts, total } = await host.request({ command: 'Attempts', runId: run.id });
  assert.equal(total, 8);
  assert.ok(attempts.every((a) => a.origin === 'engine' && a.status === 'completed' && a.phase === 'work' && a.runId === run.id));
  assert.deepEqual(attempts[0].advertisedTools, ['project_list_files', 'project_search', 'project_read_file']);
  assert.deepEqual(attempts[7].advertisedTools, []);
  assert.ok(attempts[0].channels.tools.packets > 0 && attempts[7].channels.text.characters > 0);
  assert.deepEqual((await host.request({ command: 'Snapshot', runId: run.id })).execution.requests, { contract: 0, work: 8, review: 0, auxiliary: 0, retriesRecorded: true });
  await host.stop();
});

test('the sub-agent stops where the run\'s budget ends, and the run pauses for it', async () => {
  const { host, project, opened } = await exploreEngine((n) => searching(n));
  const run = await host.request(startExplore('budget', project, { executionBudget: { modelRequests: 3 } }));
  await handOver(host, run.id);
  const got = await receipt(host, run.id);
  assert.equal(got.status, 'failed');
  assert.equal(got.error.code, 'budget_exhausted');
  assert.equal(opened.length, 3);
  const paused = await until(async () => {
    const shown = await host.request({ command: 'Snapshot', runId: run.id });
    return shown.state === 'paused' ? shown : null;
  });
  assert.deepEqual([paused.interruption.reason, paused.interruption.limit], ['budget', 'modelRequests']);
  await host.stop();
});

test('a paused run stops its sub-agent; resumed, the exploration starts again and completes', async () => {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const { host, project, opened } = await exploreEngine((n) => (n === 1 ? searching(1) : { text: 'src/main.js:1' }), (n) => (n === 2 ? gate : null));
  const run = await host.request(startExplore('pause', project));
  const item = await handOver(host, run.id);
  await until(() => opened.length === 2);
  await host.request({ command: 'Pause', runId: run.id });
  release();
  await until(() => host.natives.some((n) => n.method === 'ModelCancel'));
  const paused = await host.request({ command: 'Snapshot', runId: run.id });
  assert.equal(paused.turns.flatMap((turn) => turn.steps).filter((step) => step.kind === 'tool').length, 0, 'nothing completed while paused');

  await host.request({ command: 'Resume', runId: run.id, interruptionId: paused.interruption.id });
  assert.deepEqual(await receipt(host, run.id), { status: 'succeeded', data: 'src/main.js:1' });
  assert.equal(opened.length, 3, 'the exploration started afresh once');
  assert.equal(opened[2].messages.length, 2);
  assert.deepEqual((await host.request({ command: 'Work', runId: run.id, executorId: EX })).work.map((w) => w.id).includes(item.id), false);
  await host.stop();
});
