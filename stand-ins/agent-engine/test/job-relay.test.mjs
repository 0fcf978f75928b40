import assert from 'node:assert/strict';
import { test } from 'node:test';
import { engine, scope, start } from './executor.mjs';

// The host's job kinds as the test plays them: each answers what it was
// sent; a job named "gone" is unknown.
function jobNatives(method, payload) {
  if (!['Jobs', 'JobOutput', 'CancelJob', 'IncreaseJobQuota'].includes(method)) return { error: 'unexpected_native' };
  if (payload.jobId === 'gone') return { error: 'job_not_found' };
  return { kind: method, got: payload };
}

test('the processes commands reach the host\'s job kinds with the run\'s scope and folder; job codes pass unchanged', async () => {
  const host = await engine(null, jobNatives);
  const chat = start('jobs');
  chat.request.binding.cwd = '/tmp/project';
  const run = await host.request(chat);
  const cases = [
    [{ command: 'Jobs' }, 'Jobs', {}],
    [{ command: 'JobOutput', jobId: 'j1', offset: 4096, limit: 512 }, 'JobOutput', { jobId: 'j1', args: { job_id: 'j1', offset: 4096, limit: 512 } }],
    [{ command: 'JobOutput', jobId: 'j1' }, 'JobOutput', { jobId: 'j1', args: { job_id: 'j1' } }],
    [{ command: 'CancelJob', jobId: 'j1' }, 'CancelJob', { jobId: 'j1', args: { job_id: 'j1' } }],
    [{ command: 'IncreaseJobQuota' }, 'IncreaseJobQuota', {}],
  ];
  for (const [command, kind, fields] of cases) {
    const answer = await host.request({ ...command, scope, runId: run.id });
    assert.deepEqual(answer, { kind, got: { scope, runId: run.id, root: '/tmp/project', ...fields } }, command.command);
  }
  await assert.rejects(host.request({ command: 'CancelJob', scope, runId: run.id, jobId: 'gone' }), /Kernel: job_not_found$/);
  const other = { accountId: 'other', workspaceId: 'desktop' };
  await assert.rejects(host.request({ command: 'Jobs', scope: other, runId: run.id }), /Kernel: not_found$/);
  await assert.rejects(host.request({ command: 'Jobs', scope, runId: 'no-such-run' }), /Kernel: not_found$/);
  await host.stop();
});

test('web research answers that its engine is missing; mail refresh and the research files stay unsupported', async () => {
  const host = await engine();
  const cases = [
    [{ command: 'ResearchWeb', workId: 'w', executorId: 'e' }, 'research_engine_unavailable'],
    [{ command: 'RefreshMailTools', runId: 'r' }, 'unsupported_command'],
    [{ command: 'ExportResearch', runId: 'r', chatId: 'c' }, 'unsupported_command'],
    [{ command: 'VerifyResearch', runId: 'r', chatId: 'c', packageId: 'p' }, 'unsupported_command'],
    [{ command: 'ReadResearchFile', workId: 'w', executorId: 'e' }, 'unsupported_command'],
  ];
  for (const [command, code] of cases) {
    await assert.rejects(host.request({ ...command, scope }), new RegExp(`Kernel: ${code}$`), command.command);
  }
  await host.stop();
});
