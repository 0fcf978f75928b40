// The Node side of bench/native_stream: an engine that speaks the host's
// line protocol (Attach, then native requests) and reads the same
// server-sent events twice with one reader: through the host's ModelOpen and
// ModelRead, and straight from the upstream with fetch. It writes what it
// measured to bench-result.json in --directory.
//   node native_stream_reader.mjs --directory <folder> --native-lease <nonce>
// bench-control.json in the folder: {"events": base URL, "bulk": base URL}.
import fs from 'node:fs';
import path from 'node:path';

const argument = (name) => process.argv[process.argv.indexOf(name) + 1];
const directory = argument('--directory');
const control = JSON.parse(fs.readFileSync(path.join(directory, 'bench-control.json'), 'utf8'));
const ENDPOINT = '/v1/chat/completions';

function write(value) {
  const bytes = Buffer.from(`${JSON.stringify(value)}\n`);
  let done = 0;
  while (done < bytes.length) {
    try {
      done += fs.writeSync(1, bytes, done, bytes.length - done);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

// Lines of standard input without quadratic copying: pieces are joined once
// a line feed arrives.
const waiting = new Map();
let pieces = [];
process.stdin.on('data', (chunk) => {
  let start = 0;
  for (;;) {
    const end = chunk.indexOf(0x0a, start);
    if (end < 0) break;
    pieces.push(chunk.subarray(start, end));
    const line = pieces.length === 1 ? pieces[0] : Buffer.concat(pieces);
    pieces = [];
    start = end + 1;
    onLine(line.toString('utf8'));
  }
  if (start < chunk.length) pieces.push(chunk.subarray(start));
});
process.stdin.on('end', () => process.exit(0));

function onLine(line) {
  const message = JSON.parse(line);
  if ('nativeReply' in message) {
    const pending = waiting.get(message.nativeReply);
    waiting.delete(message.nativeReply);
    if (message.ok) pending.resolve(message.result);
    else pending.reject(new Error(message.error.code));
    return;
  }
  const command = message.payload?.command;
  if (command === 'Attach') {
    write({ id: message.id, ok: true, result: { engine: 'zendrik-kernel-v1', protocolVersion: 4 } });
    setImmediate(() => run().catch((error) => finish({ error: String(error) })));
  } else if (command === 'Shutdown') {
    process.exit(0);
  } else {
    write({ id: message.id, ok: false, error: { code: 'unsupported_command' } });
  }
}

let sequence = 0;
let reads = 0;
function native(method, payload) {
  const nativeId = `b${++sequence}`;
  return new Promise((resolve, reject) => {
    waiting.set(nativeId, { resolve, reject });
    write({ method, nativeId, payload });
  });
}

// Server-sent events: counts them and hands each data line to `onEvent`.
class Events {
  constructor(onEvent) {
    this.onEvent = onEvent;
    this.rest = Buffer.alloc(0);
    this.count = 0;
    this.bytes = 0;
  }
  push(bytes) {
    this.bytes += bytes.length;
    const data = this.rest.length ? Buffer.concat([this.rest, bytes]) : bytes;
    let start = 0;
    for (;;) {
      const end = data.indexOf('\n\n', start);
      if (end < 0) break;
      this.count += 1;
      if (this.onEvent) this.onEvent(data.toString('utf8', start + 6, end));
      start = end + 2;
    }
    this.rest = data.subarray(start);
  }
}

async function viaHost(base, events) {
  const id = `bench-${++sequence}`;
  const opened = await native('ModelOpen', {
    id,
    binding: { provider: 'kavorent', baseUrl: base },
    url: base + ENDPOINT,
    body: '{"stream":true}',
  });
  if (opened.status !== 200) throw new Error(`status ${opened.status}`);
  for (;;) {
    const chunk = await native('ModelRead', { id });
    if (chunk.done) return;
    reads += 1;
    events.push(Buffer.from(chunk.data, 'base64'));
  }
}

async function direct(base, events) {
  const response = await fetch(base + ENDPOINT, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: '{"stream":true}',
  });
  for await (const chunk of response.body) events.push(Buffer.from(chunk));
}

function latencies() {
  const samples = [];
  const events = new Events((data) => {
    const now = process.hrtime.bigint();
    if (data !== '[DONE]') samples.push(Number(now - BigInt(JSON.parse(data).t)) / 1e6);
  });
  return { samples, events };
}

async function measure(read) {
  const trickle = latencies();
  await read(control.events, trickle.events);
  const bulk = new Events(null);
  const started = process.hrtime.bigint();
  await read(control.bulk, bulk);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { latenciesMs: trickle.samples, bulkBytes: bulk.bytes, bulkSeconds: seconds };
}

function finish(result) {
  fs.writeFileSync(path.join(directory, 'bench-result.json.tmp'), JSON.stringify(result));
  fs.renameSync(path.join(directory, 'bench-result.json.tmp'), path.join(directory, 'bench-result.json'));
}

async function run() {
  const direct1 = await measure(direct);
  const host = await measure(viaHost);
  finish({ direct: direct1, host, reads });
}
