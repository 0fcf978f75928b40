import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { completionsUrl, findRoute, projectRoot, routeKind, toolText, hostReceipt } from '../lib/routing.mjs';
import { TestHost, sseChunks, tempDirectory, until } from './host.mjs';

const scope = { accountId: 'acc', workspaceId: 'desktop' };

function tool(id, name) {
  return { id, type: 'function', function: { name, parameters: { type: 'object' } } };
}

function startPayload(chatId, extra = {}) {
  return {
    command: 'Start',
    scope,
    commandId: `cmd-${chatId}`,
    chatId,
    request: {
      text: 'do it',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', cwd: '/tmp/project' },
      messages: [],
      tools: [tool('t-note', 'note_write'), tool('t-search', 'project_search'), tool('t-secret', 'secret')],
      toolRoutes: [
        { id: 't-note', serverId: 'notes', name: 'note_write' },
        { id: 't-search', serverId: 'zendrik-project', name: 'project_search' },
        { id: 't-secret', serverId: 'x', name: 'secret', permission: 'deny' },
      ],
      assistantId: 'a',
      storageKey: 'k',
    },
    config: { executor: 'background-v1', maxSteps: 4 },
    ...extra,
  };
}

// A model whose replies are scripted in order; every stream read answers one
// base64 chunk, then {"done": true}.
function scriptedModel(replies, opened = []) {
  const streams = new Map();
  return (method, payload) => {
    if (method === 'ModelOpen') {
      opened.push(payload);
      const reply = replies.shift();
      if (!reply) return { error: 'no_more_replies' };
      streams.set(payload.id, sseChunks(reply));
      return { headers: { 'content-type': 'text/event-stream' }, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = streams.get(payload.id);
      if (!chunks) return { error: 'native_stream_missing' };
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    if (method === 'ModelCancel') return { cancelled: true };
    return { error: 'native_tool_unavailable' };
  };
}

test("a host tool's MCP answer becomes the run's receipt; the model reads its text", () => {
  const listing = { content: [{ type: 'text', text: '/p\nREADME.md' }], structuredContent: { entries: 1 } };
  const refused = { content: [{ type: 'text', text: 'Инструмент отказал в выполнении: нет пути' }], isError: true };
  const cases = [
    [listing, { ...listing, status: 'succeeded', data: '/p\nREADME.md' }, '/p\nREADME.md'],
    [refused, { ...refused, status: 'failed', error: { code: 'tool_error', message: 'Инструмент отказал в выполнении: нет пути' } }, 'Инструмент отказал в выполнении: нет пути'],
    // A receipt made elsewhere passes unchanged; its text data reaches the
    // model as it is, not as a quoted JSON string.
    [{ status: 'succeeded', data: 'line 1\nline 2' }, { status: 'succeeded', data: 'line 1\nline 2' }, 'line 1\nline 2'],
    [{ status: 'failed', error: { code: 'job_quota' } }, { status: 'failed', error: { code: 'job_quota' } }, '{"code":"job_quota"}'],
  ];
  for (const [answer, receipt, text] of cases) {
    assert.deepEqual(hostReceipt(answer), receipt);
    assert.equal(toolText(hostReceipt(answer)), text);
  }
});

test('routes are found through the called tool id; the project root', () => {
  const request = {
    tools: [tool('t1', 'search'), { id: 't2', name: 'plain' }, tool('t3', 'unrouted')],
    toolRoutes: [
      { id: 't2', serverId: 'srv', name: 'plain_on_server' },
      // A route's own name is not what the model calls.
      { id: 't1', serverId: 'zendrik-project', name: 'project_search' },
      { id: 'search', serverId: 'wrong', name: 'wrong' },
    ],
  };
  assert.equal(findRoute(request, 'search').serverId, 'zendrik-project');
  assert.equal(findRoute(request, 'plain').name, 'plain_on_server');
  assert.equal(findRoute(request, 'unrouted'), undefined);
  assert.equal(findRoute(request, 'project_search'), undefined);
  assert.equal(findRoute({ ...request, toolRoutes: { search: request.toolRoutes[1] } }, 'search'), undefined);
  assert.equal(findRoute({ toolRoutes: request.toolRoutes }, 'search'), undefined);

  const workspace = { id: 'workspace', path: '/w', requestedPath: '/w', kind: 'directory', status: 'available', dev: 1, ino: 2 };
  assert.equal(projectRoot({ binding: { cwd: '/p' }, sources: { version: 1, workspace, entries: [] } }), '/w');
  assert.equal(projectRoot({ binding: { cwd: '/p' }, sources: { version: 1, workspace: null, entries: [] } }), '/p');
  assert.equal(projectRoot({ binding: { cwd: '' } }), undefined);
  assert.equal(projectRoot({ binding: {} }), undefined);
});

test('routing rules: host rows, bindings, work and deny; endpoint; tool text', () => {
  assert.equal(routeKind({ serverId: 'zendrik-web', name: 'web_fetch' }), 'host');
  assert.equal(routeKind({ serverId: 'mcp1', name: 'x', connectionBinding: { generation: 1 } }), 'host');
  assert.equal(routeKind({ serverId: 'mcp1', name: 'x', connectionBinding: null }), 'work');
  assert.equal(routeKind({ serverId: 'zendrik-web', name: 'web_other' }), 'work');
  assert.equal(routeKind({ serverId: 'a', name: 'b', permission: 'deny' }), 'deny');
  assert.equal(completionsUrl('https://h/api/v1/'), 'https://h/api/v1/chat/completions');
  assert.equal(completionsUrl('http://127.0.0.1:11434'), 'http://127.0.0.1:11434/v1/chat/completions');
  assert.equal(completionsUrl('https://h/v1x'), 'https://h/v1x/v1/chat/completions');
  assert.equal(toolText({ content: [{ type: 'image' }, { type: 'text', text: 'T' }] }), 'T');
  assert.equal(toolText({ status: 'succeeded', data: { b: 1, a: [2] } }), '{"b":1,"a":[2]}');
  assert.equal(toolText({ status: 'failed', error: { code: 'x' } }), '{"code":"x"}');
});

test('model -> work item -> Complete -> model completes the run', async () => {
  const directory = tempDirectory();
  const opened = [];
  const host = new TestHost(
    directory,
    scriptedModel([{ toolCalls: [{ id: 'call1', name: 'note_write', arguments: { title: 'n' } }] }, { text: 'all done' }], opened),
  );
  const attach = await host.start();
  assert.deepEqual(attach, { engine: 'zendrik-kernel-v1', protocolVersion: 4 });

  await assert.rejects(host.request({ ...startPayload('fg'), config: { executor: 'interface' } }), /foreground_unsupported/);
  const started = await host.request(startPayload('c1'));
  const again = await host.request(startPayload('c1'));
  assert.equal(again.id, started.id, 'Start is idempotent on commandId');
  await assert.rejects(host.request({ ...startPayload('c1'), commandId: 'other' }), /active_run_conflict/);

  const { work } = await until(async () => {
    const answer = await host.request({ command: 'Work', runId: started.id, executorId: 'ex1' });
    return answer.work.length ? answer : null;
  });
  assert.equal(work[0].operation.toolId, 'note_write');
  assert.deepEqual(work[0].operation.arguments, { title: 'n' });
  assert.equal(work[0].needsApproval, false);
  assert.deepEqual(await host.request({ command: 'Claim', workId: work[0].id, executorId: 'ex1' }), { claimed: true });
  assert.deepEqual(await host.request({ command: 'Claim', workId: work[0].id, executorId: 'ex2' }), { claimed: false });
  await host.request({ command: 'Complete', workId: work[0].id, executorId: 'ex1', result: { status: 'succeeded', data: { saved: true } } });

  const done = await until(async () => {
    const run = await host.request({ command: 'Snapshot', runId: started.id });
    return run.state === 'completed' ? run : null;
  });
  assert.deepEqual(done.result, { text: 'all done' });
  assert.equal(done.stepCount, 2);
  assert.equal(opened.length, 2);
  assert.equal(opened[0].url, 'http://127.0.0.1:9/v1/chat/completions');
  assert.equal(opened[0].binding.provider, 'openai');
  const second = JSON.parse(opened[1].body);
  assert.deepEqual(second.messages.at(-1), { role: 'tool', tool_call_id: 'call1', content: '{"saved":true}' });

  const { events, sequence } = await host.request({ command: 'Events', runId: started.id });
  assert.equal(events.at(-1).sequence, sequence);
  const revisions = [];
  const list = await host.request({ command: 'List', scope, chatId: 'c1' });
  assert.equal(list.runs[0].id, started.id);
  for (const run of [started, done]) revisions.push(run.revision);
  assert.ok(revisions[1] > revisions[0]);
  await assert.rejects(host.request({ command: 'RefreshMailTools', runId: started.id }), /unsupported_command/);
  await host.stop();
  assert.ok(fs.existsSync(path.join(directory, 'runs', `${started.id}.json`)));
});

test('a killed engine resumes an unfinished model step and blocks an unanswered tool request', async () => {
  const directory = tempDirectory();
  // First life: the model step of run A is never read to its end; run B's
  // host tool request is never answered.
  let reads = 0;
  const first = new TestHost(directory, (method, payload) => {
    if (method === 'ModelOpen') {
      const tool = payload.body.includes('search please');
      first.streams ??= new Map();
      first.streams.set(payload.id, tool
        ? sseChunks({ toolCalls: [{ id: 't1', name: 'project_search', arguments: { query: 'q' } }] })
        : null);
      return { headers: {}, status: 200 };
    }
    if (method === 'ModelRead') {
      const chunks = first.streams.get(payload.id);
      if (!chunks) {
        reads += 1;
        return undefined; // the model never answers
      }
      return chunks.length ? { data: chunks.shift(), done: false } : { done: true };
    }
    return undefined; // "Tool": never answered
  });
  await first.start();
  const a = await first.request(startPayload('a'));
  const b = await first.request({ ...startPayload('b'), request: { ...startPayload('b').request, text: 'search please' } });
  await until(() => reads >= 1 && first.natives.some((n) => n.method === 'Tool'));
  const sent = first.natives.find((n) => n.method === 'Tool').payload;
  assert.deepEqual(sent.route, { serverId: 'zendrik-project', name: 'project_search', connectionBinding: null });
  assert.deepEqual(sent.args, { query: 'q' });
  assert.equal(sent.root, '/tmp/project');
  assert.deepEqual([sent.runId, sent.operationId, sent.chatId], [b.id, 't1', 'b']);
  await first.kill();

  const opened = [];
  const second = new TestHost(directory, scriptedModel([{ text: 'finished after restart' }], opened));
  await second.start();
  const runB = await second.request({ command: 'Snapshot', runId: b.id });
  assert.equal(runB.state, 'blocked');
  assert.equal(runB.error.code, 'outcome_unknown');
  const runA = await until(async () => {
    const run = await second.request({ command: 'Snapshot', runId: a.id });
    return run.state === 'completed' ? run : null;
  });
  assert.deepEqual(runA.result, { text: 'finished after restart' });
  assert.equal(second.natives.filter((n) => n.method === 'Tool').length, 0, 'the tool request is not repeated');
  await second.stop();
});

test('a non-2xx model status or a native failure fails the run with its code', async () => {
  const directory = tempDirectory();
  const host = new TestHost(directory, (method, payload) => {
    if (method === 'ModelOpen') return payload.body.includes('native') ? { error: 'native_endpoint_changed' } : { headers: {}, status: 429 };
    if (method === 'ModelRead') return { done: true };
    return { error: 'native_tool_unavailable' };
  });
  await host.start();
  const limited = await host.request(startPayload('s'));
  const broken = await host.request({ ...startPayload('n'), request: { ...startPayload('n').request, text: 'native' } });
  for (const [run, code] of [[limited, 'provider_status_429'], [broken, 'native_endpoint_changed']]) {
    const failed = await until(async () => {
      const snap = await host.request({ command: 'Snapshot', runId: run.id });
      return snap.state === 'failed' ? snap : null;
    });
    assert.equal(failed.error.code, code);
  }
  await host.stop();
});

test('Attach refuses a lease that names another nonce', async () => {
  const directory = tempDirectory();
  const host = new TestHost(directory, () => undefined);
  const attached = host.start();
  await attached;
  fs.writeFileSync(path.join(directory, 'service.native-lease'), '{"nonce":"someone-else","pid":1}');
  await assert.rejects(host.request({ command: 'Attach', version: 4 }), /owner_changed/);
  await host.stop();
});

test('BeginAuxiliary admits once per reservation; the control file refuses with a code', async () => {
  const aux = (reservationId) => ({
    command: 'BeginAuxiliary',
    scope: { accountId: 'device-provider-discovery', workspaceId: 'background' },
    reservationId,
    category: 'catalog',
    httpAllowance: 1,
  });
  const open = new TestHost(tempDirectory(), () => undefined);
  await open.start();
  assert.deepEqual(await open.request(aux('aux:1')), { admitted: true, reservationId: 'aux:1' });
  assert.deepEqual(await open.request(aux('aux:1')), { admitted: true, reservationId: 'aux:1' });
  await assert.rejects(open.request({ ...aux(''), reservationId: '' }), /invalid_request/);
  await open.stop();

  const directory = tempDirectory();
  fs.writeFileSync(path.join(directory, 'standin-control.json'), JSON.stringify({ auxiliaryRefusal: { code: 'aux_limit', message: 'Лимит' } }));
  const refusing = new TestHost(directory, () => undefined);
  await refusing.start();
  assert.deepEqual(await refusing.request(aux('aux:2')), { admitted: false, reservationId: 'aux:2', code: 'aux_limit', message: 'Лимит' });
  await refusing.stop();
});
