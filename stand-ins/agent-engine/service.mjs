// Stand-in agent engine: speaks the host's line-delimited JSON protocol on
// standard input and output and keeps background runs under --directory.
//   node service.mjs --directory <folder> --native-lease <nonce>
//   node service.mjs --browser-worker      (one browser request; README.md)
// See README.md for the commands, the shapes and the test control file.
import fs from 'node:fs';
import path from 'node:path';

// The browser worker mode answers one request and exits. Each mode loads
// only its own modules: the engine never loads the browser driver, and a
// worker, started for every browser request, does not load the engine.
if (process.argv[2] === '--browser-worker') {
  const { runBrowserWorker } = await import('./browser-worker/main.mjs');
  process.exit(await runBrowserWorker());
}
const { Engine } = await import('./lib/engine.mjs');
const { EngineError } = await import('./lib/runs.mjs');
const { RunStore } = await import('./lib/store.mjs');
const { frame, lineSplitter, lineWriter } = await import('./lib/wire.mjs');

const ENGINE = 'zendrik-kernel-v1';
const COMMAND_DEADLINE_MS = 9000;

function argument(name) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : undefined;
}

const directory = argument('--directory');
const nonce = argument('--native-lease');
if (!directory || !nonce) {
  process.stderr.write('usage: service.mjs --directory <folder> --native-lease <nonce>\n');
  process.exit(2);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

const control = readJson(path.join(directory, 'standin-control.json')) ?? {};
const leaseText = (() => {
  try {
    return fs.readFileSync(path.join(directory, 'service.native-lease'), 'utf8');
  } catch {
    return null;
  }
})();
fs.writeFileSync(
  path.join(directory, 'standin-status.json'),
  JSON.stringify({
    argv: process.argv.slice(1),
    environmentKeys: Object.keys(process.env).sort(),
    lease: leaseText,
    pid: process.pid,
  }),
);

const write = lineWriter(1);
const record = (name, value) => {
  if (control.recordPayloads) fs.appendFileSync(path.join(directory, name), `${JSON.stringify(value)}\n`);
};

// Native requests to the host, matched by their nativeId.
let nativeSequence = 0;
const waiting = new Map();
function native(method, payload) {
  const nativeId = `n${++nativeSequence}`;
  return new Promise((resolve, reject) => {
    waiting.set(nativeId, { resolve, reject });
    write(frame({ method, nativeId, payload }));
  });
}

const store = new RunStore(directory);
const engine = new Engine({
  store,
  native,
  auxiliaryRefusal: control.auxiliaryRefusal ?? null,
  queuedAttempts: control.queuedAttempts ?? 0,
  undoInterruptAfter: control.undoInterruptAfter ?? null,
  resultQuota: control.resultQuota ?? null,
});
engine.restore();

let attached = false;
function finish() {
  try {
    engine.persistAll();
  } finally {
    process.exit(0);
  }
}

function reply(id, outcome) {
  if (outcome.ok) write(frame({ id, ok: true, result: outcome.result }));
  else write(frame({ error: { code: outcome.code }, id, ok: false }));
}

function leaseHoldsNonce() {
  const lease = readJson(path.join(directory, 'service.native-lease'));
  return lease !== null && lease.nonce === nonce;
}

function attach(id) {
  const variant = control.attach ?? 'normal';
  if (variant === 'silent') return;
  if (!leaseHoldsNonce()) return reply(id, { ok: false, code: 'owner_changed' });
  if (variant === 'raw-4.0') {
    write(`{"id":${JSON.stringify(id)},"ok":true,"result":{"engine":"${ENGINE}","protocolVersion":4.0}}`);
  } else {
    const engineName = variant === 'wrong-engine' ? 'other-kernel' : ENGINE;
    const version = variant === 'version-3' ? 3 : 4;
    reply(id, { ok: true, result: { engine: engineName, protocolVersion: version } });
  }
  attached = true;
  afterAttach();
}

// Scripted behaviour once attached (tests only).
function afterAttach() {
  if (control.noReadingMs) {
    process.stdin.pause();
    const resume = () => process.stdin.resume();
    setTimeout(resume, control.noReadingMs);
    // A test that has seen what it needs lets the input be read at once.
    process.on('SIGUSR2', resume);
  }
  for (const line of control.lines ?? []) write(line);
  if (control.emitBytes) {
    const bytes = Buffer.alloc(control.emitBytes.count, 0x61);
    fs.writeSync(1, bytes);
    if (control.emitBytes.newline) fs.writeSync(1, '\n');
  }
  for (const probe of control.nativeProbes ?? []) write(frame(probe));
}

async function command(id, payload) {
  const scripted = control.replies?.[payload?.command];
  if (scripted?.delayMs) await new Promise((resolve) => setTimeout(resolve, scripted.delayMs));
  if (scripted?.silent) return;
  if (scripted?.raw !== undefined) return write(scripted.raw.replaceAll('{id}', id));
  if (scripted?.code !== undefined) return reply(id, { ok: false, code: scripted.code });
  let timer;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ ok: false, code: 'engine_busy' }), COMMAND_DEADLINE_MS);
  });
  const work = engine
    .handle(payload)
    .then((result) => ({ ok: true, result }))
    .catch((error) => ({
      ok: false,
      code: error instanceof EngineError ? error.code : 'engine_error',
    }));
  const outcome = await Promise.race([work, deadline]);
  clearTimeout(timer);
  // failAfter: the command took effect, yet its caller hears an error.
  if (scripted?.failAfter !== undefined) return reply(id, { ok: false, code: scripted.failAfter });
  reply(id, outcome);
}

function onLine(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (!message || typeof message !== 'object') return;
  if ('nativeReply' in message) {
    record('native-replies.jsonl', message);
    const entry = waiting.get(message.nativeReply);
    if (!entry) return;
    waiting.delete(message.nativeReply);
    if (message.ok === true) entry.resolve(message.result);
    else entry.reject(new EngineError(message.error?.code ?? 'native_failed'));
    return;
  }
  const { id, payload } = message;
  record('payloads.jsonl', payload ?? null);
  if (payload?.command === 'Shutdown') {
    if (control.ignoreShutdown) return;
    return finish();
  }
  if (payload?.command === 'Attach') return attach(id);
  if (!attached) return reply(id, { ok: false, code: 'not_attached' });
  if (payload?.command === 'OwnerWake') return reply(id, { ok: true, result: { woken: true } });
  command(id, payload);
}

// An engine told to ignore Shutdown also outlives the end of its input.
if (control.ignoreShutdown) setInterval(() => {}, 1 << 30);
process.stdin.on('data', lineSplitter(onLine));
process.stdin.on('end', () => {
  if (control.ignoreShutdown) return;
  finish();
});
process.on('SIGTERM', finish);
