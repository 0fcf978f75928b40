import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { grant, grantSources, PRIVATE_HOME_ENTRIES, privatePlaces } from '../lib/grants.mjs';
import { TestHost, tempDirectory, until } from './host.mjs';
import { EX, modelStep, scope } from './executor.mjs';
import { diskTools } from './disk-tools.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const DATA = path.join('.local', 'share', 'com.zendrik.desktop');

// base/home: a home with a key and the application data (where the engine's
// private folder lies); base/notes: an ordinary folder the user may name.
function fixture() {
  const base = fs.realpathSync(tempDirectory());
  const home = path.join(base, 'home');
  fs.mkdirSync(path.join(home, '.ssh'), { recursive: true });
  fs.writeFileSync(path.join(home, '.ssh', 'id_ed25519'), 'PRIVATE KEY');
  const directory = path.join(home, DATA, 'agent-kernel-v1');
  fs.mkdirSync(directory, { recursive: true });
  fs.mkdirSync(path.join(home, DATA, 'exports'));
  fs.mkdirSync(path.join(home, 'projects', 'app'), { recursive: true });
  const notes = path.join(base, 'notes');
  fs.mkdirSync(path.join(notes, 'deep'), { recursive: true });
  fs.writeFileSync(path.join(notes, 'a.txt'), 'alpha line\nsecond Alpha\n');
  fs.writeFileSync(path.join(notes, 'b.txt'), 'beta alpha\n');
  fs.writeFileSync(path.join(notes, 'deep', 'c.md'), 'deep alpha\n');
  fs.symlinkSync(path.join(home, '.ssh'), path.join(notes, 'keys'));
  return { base, home, directory, notes };
}

test('the private home entries are the command sandbox\'s own list', () => {
  const header = fs.readFileSync(path.join(HERE, '..', '..', '..', 'src', 'agent_sandbox', 'detail.h'), 'utf8');
  const array = /kPrivateHomeEntries\{([^}]*)\}/.exec(header);
  assert.ok(array, 'the sandbox still names its list kPrivateHomeEntries');
  assert.deepEqual(PRIVATE_HOME_ENTRIES, [...array[1].matchAll(/"([^"]*)"/g)].map((match) => match[1]));
});

test('a source is granted only outside the private folders and the application data', () => {
  const { base, home, directory, notes } = fixture();
  const privacy = privatePlaces(directory);
  const cases = [
    [notes, 'available', 'directory'],
    [path.join(notes, 'a.txt'), 'available', 'file'],
    [path.join(home, 'projects', 'app'), 'available', 'directory'],
    [path.join(home, '.ssh'), 'source_private'],
    [path.join(home, '.ssh', 'id_ed25519'), 'source_private'],
    [home, 'source_private'], // holds .ssh
    [path.join(notes, 'keys'), 'source_private'], // a link into .ssh
    [path.join(home, DATA, 'exports'), 'source_private'],
    ['/', 'source_private'],
    [path.join(base, 'missing'), 'source_not_found'],
    ['relative/path', 'invalid_source_path'],
  ];
  for (const [requested, outcome, kind] of cases) {
    const granted = grant('src_1', requested, privacy);
    assert.equal(granted.status === 'available' ? 'available' : granted.error.code, outcome, requested);
    if (kind) assert.equal(granted.kind, kind, requested);
  }
});

test('the application data folder is private wherever it lies; a chat\'s own workspace in it may be the project', () => {
  const base = fs.realpathSync(tempDirectory());
  const data = path.join(base, 'data', 'com.zendrik.desktop');
  const directory = path.join(data, 'agent-kernel-v1');
  const chat = path.join(data, 'chat-workspaces', 'a'.repeat(64), 'b'.repeat(64), 'files');
  fs.mkdirSync(directory, { recursive: true });
  fs.mkdirSync(chat, { recursive: true });
  fs.mkdirSync(path.join(base, 'data', 'other'));
  const privacy = privatePlaces(directory);
  assert.equal(grant('src_1', path.join(base, 'data', 'other'), privacy).status, 'available');
  assert.equal(grant('src_1', data, privacy).error.code, 'source_private');
  assert.equal(grant('src_1', chat, privacy).error.code, 'source_private');
  assert.equal(grant('workspace', chat, privacy, { workspace: true }).status, 'available');
});

// A chat without a project works in its own workspace in the data folder,
// where its attachments are written: they are that run's sources, while
// another chat's workspace and the rest of the data folder stay private.
test('the attachments in a chat\'s own workspace are its run\'s sources; nothing else in the data folder is', () => {
  const base = fs.realpathSync(tempDirectory());
  const data = path.join(base, 'data', 'com.zendrik.desktop');
  const directory = path.join(data, 'agent-kernel-v1');
  const chat = (owner) => path.join(data, 'chat-workspaces', owner.repeat(64), 'b'.repeat(64), 'files');
  const project = path.join(base, 'project');
  for (const folder of [directory, path.join(chat('a'), 'attachments'), path.join(chat('c'), 'attachments'), project])
    fs.mkdirSync(folder, { recursive: true });
  for (const owner of ['a', 'c']) fs.writeFileSync(path.join(chat(owner), 'attachments', 'report.pdf'), 'pdf');
  const cases = [
    // [the run's folder, the source, the outcome]
    [chat('a'), path.join(chat('a'), 'attachments', 'report.pdf'), 'available'],
    [chat('a'), path.join(chat('a'), 'attachments'), 'available'],
    [chat('a'), path.join(chat('c'), 'attachments', 'report.pdf'), 'source_private'],
    [chat('a'), path.join(data, 'chat-workspaces'), 'source_private'],
    [chat('a'), directory, 'source_private'],
    [project, path.join(chat('a'), 'attachments', 'report.pdf'), 'source_private'],
  ];
  for (const [folder, source, outcome] of cases) {
    const run = { internal: {}, request: { binding: { cwd: folder } } };
    grantSources({ directory }, run, [{ id: 'src_1', path: source }]);
    const [granted] = run.internal.sources.entries;
    assert.equal(granted.status === 'available' ? 'available' : granted.error.code, outcome, `${source} for ${folder}`);
  }
});

// An engine in the fixture's home, playing the host's project tools from
// disk. Engines a failed test left running are stopped when the file ends.
const started = [];
after(() => {
  for (const host of started) if (host.child.exitCode === null) host.child.kill('SIGKILL');
});

async function sourceEngine(directory) {
  const host = new TestHost(directory, diskTools);
  started.push(host);
  await host.start();
  return host;
}

const TOOLS = [['t-list', 'source_list', 'zendrik-sources'], ['t-read', 'source_read', 'zendrik-sources'],
  ['t-search', 'source_search', 'zendrik-sources'], ['t-doc', 'document_read', 'zendrik-documents'],
  ['t-note', 'note_write', 'notes']];

function startSources(chatId, sourcePaths, extra = {}) {
  return {
    command: 'Start', scope, commandId: `cmd-${chatId}`, chatId,
    request: {
      text: 'read my notes',
      binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm' },
      messages: [],
      tools: TOOLS.map(([id, name]) => ({ id, type: 'function', function: { name, parameters: { type: 'object' } } })),
      toolRoutes: TOOLS.map(([id, name, serverId]) => ({ id, serverId, name, permission: 'allow' })),
      sourcePaths, assistantId: 'a', storageKey: 'k', ...extra,
    },
    config: { maxSteps: 8 },
  };
}

// One model step calling the tools; each call's work item, claimed.
async function calls(host, runId, toolCalls) {
  await modelStep(host, runId, { text: '', toolCalls: toolCalls.map(([name, args], index) => ({ id: `call-${index}`, name, arguments: args })) });
  const { work } = await until(async () => {
    const listed = await host.request({ command: 'Work', runId, executorId: EX });
    return listed.work.filter((item) => item.kind === 'tool').length === toolCalls.length ? listed : null;
  });
  for (const item of work) await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  return work;
}

const read = (host, item) => host.request({ command: 'ReadSource', workId: item.id, executorId: EX });
const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

test('source_list names the granted sources; a private one is listed unavailable and never read', async () => {
  const { home, directory, notes } = fixture();
  const host = await sourceEngine(directory);
  const run = await host.request(startSources('grants', [
    { id: 'src_notes', path: notes }, { id: 'src_key', path: path.join(home, '.ssh', 'id_ed25519') },
  ], { binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', cwd: path.join(home, 'projects', 'app') } }));
  const [list, key] = await calls(host, run.id, [['source_list', {}], ['source_read', { sourceId: 'src_key' }]]);

  const { sources } = await read(host, list);
  assert.deepEqual(sources.map((s) => [s.id, s.status, s.path]), [
    ['workspace', 'available', path.join(home, 'projects', 'app')],
    ['src_notes', 'available', notes],
    ['src_key', 'unavailable', path.join(home, '.ssh', 'id_ed25519')],
  ]);
  assert.equal(sources[2].error.code, 'source_private');
  assert.ok(sources.every((s) => !('dev' in s) && !('ino' in s)));

  const refused = await read(host, key);
  assert.equal(refused.isError, true);
  assert.equal(refused.error.code, 'source_private');
  assert.equal(host.natives.length, 0, 'nothing of the private source reached the host');
  await host.stop();
});

test('an answer\'s sources are granted for the rest of the run', async () => {
  const { directory, notes } = fixture();
  const host = await sourceEngine(directory);
  const run = await host.request(startSources('answer', []));
  await modelStep(host, run.id, { text: '', toolCalls: [{ id: 'ask', name: 'zendrik_question', arguments: { question: 'Which folder?' } }] });
  const asked = await until(async () => {
    const shown = await host.request({ command: 'Snapshot', runId: run.id });
    return shown.questions.length ? shown : null;
  });
  await host.request({ command: 'Answer', runId: run.id, questionId: asked.questions[0].id, answer: 'this one', sourcePaths: [{ id: 'src_n', path: notes }] });
  const [list] = await calls(host, run.id, [['source_list', {}]]);
  assert.deepEqual((await read(host, list)).sources.map((s) => [s.id, s.status]), [['src_n', 'available']]);
  await host.stop();
});

test('list, read and search reach the host rooted at the source; a file source shows nothing beside it', async () => {
  const { directory, notes } = fixture();
  const host = await sourceEngine(directory);
  fs.writeFileSync(path.join(notes, 'report.pdf'), '%PDF-1.4');
  fs.writeFileSync(path.join(notes, 'emoji.txt'), 'a\u{1F600}b');
  const run = await host.request(startSources('tools', [{ id: 'src_dir', path: notes }, { id: 'src_file', path: path.join(notes, 'a.txt') }]));
  const items = await calls(host, run.id, [
    ['source_list', { sourceId: 'src_dir', path: 'deep' }],
    ['source_list', { sourceId: 'src_file' }],
    ['source_read', { sourceId: 'src_dir', path: 'a.txt', length: 5 }],
    ['source_read', { sourceId: 'src_file', offset: 5, fingerprint: '0'.repeat(64) }],
    ['source_read', { sourceId: 'src_dir', path: 'report.pdf' }],
    ['source_read', { sourceId: 'src_dir', path: '../home/.ssh/id_ed25519' }],
    ['source_search', { sourceId: 'src_dir', query: 'ALPHA' }],
    ['source_search', { sourceId: 'src_file', query: 'alpha' }],
    ['source_read', { sourceId: 'src_file', path: 'b.txt' }],
    ['source_read', { sourceId: 'src_dir', path: 'emoji.txt', length: 2 }],
  ]);
  const answers = [];
  for (const item of items) answers.push(await read(host, item));
  const [deepList, fileList, firstPage, stale, pdf, escape, dirSearch, fileSearch, beside, emoji] = answers;

  assert.deepEqual(deepList.entries.map((e) => e.name), ['c.md']);
  assert.deepEqual(fileList.entries.map((e) => e.name), ['a.txt']);
  const text = fs.readFileSync(path.join(notes, 'a.txt'));
  assert.deepEqual(
    [firstPage.content, firstPage.fingerprint, firstPage.nextOffset, firstPage.totalCharacters],
    ['alpha', sha(text), 5, text.length],
  );
  assert.match(firstPage.text, /^alpha\n\[continue with offset=5/);
  assert.equal(stale.error.code, 'source_changed');
  assert.equal(pdf.error.code, 'use_document_read');
  assert.match(pdf.text, /document_read/);
  assert.equal(escape.error.code, 'invalid_arguments');
  assert.deepEqual(dirSearch.matches.map((m) => `${m.path}:${m.line}`).sort(), ['a.txt:1', 'a.txt:2', 'b.txt:1', 'deep/c.md:1']);
  assert.deepEqual(fileSearch.matches.map((m) => m.path), ['a.txt', 'a.txt']);
  assert.equal(beside.error.code, 'outside_source');
  assert.deepEqual([emoji.content, emoji.nextOffset], ['a', 1], 'a page never ends inside a surrogate pair');

  const tools = host.natives.filter((n) => n.method === 'Tool').map((n) => [n.payload.route.name, n.payload.root, n.payload.args]);
  assert.deepEqual(tools, [
    ['project_list_files', notes, { path: 'deep' }],
    ['project_list_files', notes, { path: '' }],
    ['project_search', notes, { query: 'ALPHA' }],
    ['project_search', notes, { query: 'alpha' }],
  ]);
  const reads = host.natives.filter((n) => n.method === 'ProjectRead').map((n) => n.payload);
  assert.deepEqual(reads.map((r) => [r.root, r.args.path]), [[notes, 'a.txt'], [notes, 'a.txt'], [notes, 'emoji.txt']]);
  await host.stop();
});

test('ReadSource of a document gives its bytes as base64; links and files over 16 MiB are refused', async () => {
  const { directory, notes } = fixture();
  const host = await sourceEngine(directory);
  const pdf = Buffer.concat([Buffer.from('%PDF-1.4\n'), crypto.randomBytes(300), Buffer.from('\n%%EOF\n')]);
  fs.writeFileSync(path.join(notes, 'paper.pdf'), pdf);
  fs.writeFileSync(path.join(notes, 'huge.pdf'), '');
  fs.truncateSync(path.join(notes, 'huge.pdf'), 16 * 1024 * 1024 + 1);
  const run = await host.request(startSources('docs', [{ id: 'src_dir', path: notes }]));
  const items = await calls(host, run.id, [
    ['document_read', { sourceId: 'src_dir', path: 'paper.pdf' }],
    ['document_read', { sourceId: 'src_dir', path: 'keys/id_ed25519' }],
    ['document_read', { sourceId: 'src_dir', path: 'huge.pdf' }],
  ]);
  const [paper, linked, huge] = [await read(host, items[0]), await read(host, items[1]), await read(host, items[2])];
  assert.deepEqual({ ...paper, base64: undefined }, { kind: 'document', name: 'paper.pdf', path: 'paper.pdf', sourceId: 'src_dir', base64: undefined, sha256: sha(pdf) });
  assert.deepEqual(Buffer.from(paper.base64, 'base64'), pdf);
  assert.equal(linked.error.code, 'path_outside_project');
  assert.equal(huge.error.code, 'too_large');
  assert.equal(host.natives.length, 0, 'documents are read by the engine itself');
  await host.stop();
});

test('ReadSource performs only claimed source and document items', async () => {
  const { directory, notes } = fixture();
  const host = await sourceEngine(directory);
  const run = await host.request(startSources('items', [{ id: 'src_dir', path: notes }]));
  await modelStep(host, run.id, { text: '', toolCalls: [
    { id: 'n', name: 'note_write', arguments: {} }, { id: 'l', name: 'source_list', arguments: {} },
  ] });
  const { work } = await until(async () => {
    const listed = await host.request({ command: 'Work', runId: run.id, executorId: EX });
    return listed.work.length === 2 ? listed : null;
  });
  const [note, list] = work;
  await assert.rejects(read(host, list), /work_not_claimed/);
  await host.request({ command: 'Claim', workId: note.id, executorId: EX });
  await assert.rejects(read(host, note), /invalid_work/);
  await assert.rejects(host.request({ command: 'ReadSource', workId: 'nope', executorId: EX }), /work_not_found/);
  await host.stop();
});
