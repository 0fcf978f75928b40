import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TestHost, sseChunks, tempDirectory, until } from './host.mjs';

const scope = { accountId: 'acc', workspaceId: 'desktop' };

function jobRun(chatId, permission) {
  return {
    command: 'Start',
    scope,
    commandId: `cmd-${chatId}`,
    chatId,
    request: {
      text: 'build it',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', cwd: '/tmp/project' },
      messages: [],
      tools: [{ id: 't-job', type: 'function', function: { name: 'project_job_start', parameters: { type: 'object' } } }],
      toolRoutes: [{ id: 't-job', serverId: 'zendrik-project', name: 'project_job_start', permission }],
      assistantId: 'a',
      storageKey: 'k',
    },
    config: { executor: 'background-v1', maxSteps: 4 },
  };
}

// A model that asks for one job, then ends the run; JobStart answers with
// `onJobStart(payload)`.
function jobHost(onJobStart) {
  const replies = [
    { toolCalls: [{ id: 'call.1', name: 'project_job_start', arguments: { command: 'make', timeout_seconds: 60 } }] },
    { text: 'started' },
  ];
  const streams = new Map();
  return new TestHost(tempDirectory(), (method, payload) => {
    if (method === 'ModelOpen') {
      streams.set(payload.id, sseChunks(replies.shift() ?? { text: 'no more' }));
      return { headers: { 'content-type': 'text/event-stream' }, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    if (method === 'JobStart') return onJobStart(payload);
    return { error: 'native_tool_unavailable' };
  });
}

async function finished(host, runId) {
  return until(async () => {
    const run = await host.request({ command: 'Snapshot', runId });
    return run.state === 'completed' || run.state === 'failed' ? run : null;
  });
}

test('an allowed project_job_start becomes an automatic JobStart of the run', async () => {
  const host = jobHost(() => ({ jobId: 'job-call_1', state: 'running' }));
  await host.start();
  const run = await host.request(jobRun('allow', 'allow'));
  const done = await finished(host, run.id);
  assert.equal(done.state, 'completed');
  const sent = host.natives.find((n) => n.method === 'JobStart').payload;
  assert.deepEqual(sent, {
    scope,
    runId: run.id,
    jobId: `${run.id}:call_1`,
    operationId: 'call.1',
    route: { name: 'project_job_start', permission: 'allow' },
    args: { root: '/tmp/project', command: 'make', mode: null, ready_url: null, timeout_seconds: 60 },
    automatic: true,
  });
  const step = done.turns[0].steps.find((s) => s.kind === 'tool');
  assert.deepEqual(step.receipt, { status: 'succeeded', data: { job: { jobId: 'job-call_1', state: 'running' } } });
  await host.stop();
});

test('an asked project_job_start waits for PermitWork and sends its permit; a refusal is the receipt', async () => {
  let answer = { jobId: 'job-call_1', state: 'running' };
  const host = jobHost(() => answer);
  await host.start();
  const run = await host.request(jobRun('ask', 'ask'));
  const { work } = await until(async () => {
    const listed = await host.request({ command: 'Work', runId: run.id, executorId: 'ex' });
    return listed.work.length ? listed : null;
  });
  assert.equal(work[0].kind, 'job_start');
  assert.equal(work[0].needsApproval, true);
  assert.equal(host.natives.filter((n) => n.method === 'JobStart').length, 0, 'nothing starts before approval');
  await assert.rejects(host.request({ command: 'Claim', workId: work[0].id, executorId: 'ex' }), /work_not_permitted/);

  answer = { error: 'job_permission_changed' };
  const permitted = await host.request({ command: 'PermitWork', workId: work[0].id, allowed: true, permit: 'job-permit-1' });
  assert.deepEqual(permitted.receipt, { status: 'failed', error: { code: 'job_permission_changed' } });
  const sent = host.natives.find((n) => n.method === 'JobStart').payload;
  assert.equal(sent.permit, 'job-permit-1');
  assert.equal(sent.automatic, undefined);
  assert.deepEqual(sent.route, { name: 'project_job_start', permission: 'ask' });
  const done = await finished(host, run.id);
  assert.equal(done.state, 'completed', 'the model hears of the refusal and goes on');
  await host.stop();
});
