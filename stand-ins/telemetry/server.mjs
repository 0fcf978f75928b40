// Stand-in for the maker's telemetry service on loopback: records every
// batch posted to it and answers as the test scripts. Node built-in modules
// only.
//
//   node server.mjs [--port N] [--log <file.jsonl>] [--exit-with-stdin]
//
// Binds 127.0.0.1 (the given port, else a free one) and prints one line,
// {"origin":"http://127.0.0.1:N"}, before anything else.
//   POST <any path>   a batch (the product posts to /api/desktop/telemetry):
//                     {path, headers, body} is recorded (and appended to the
//                     --log file as one JSON line), then answered as scripted;
//                     204 without a body when nothing is scripted
//   GET  /__requests  the recorded batches, oldest first: [{path, headers, body}],
//                     headers as received (names in lower case), body as text
//   POST /__script    [{status, body?, contentType?, hang?, delayMs?, bytes?}, ...]
//                     (or one such object): the answers of the next batches, in
//                     order, the last one repeating; replaces the previous script
//   POST /__reset     forgets the recorded batches and the script
import { appendFileSync } from 'node:fs';
import http from 'node:http';
import { readBody, sendJson, stopOnSignalsAndStdin } from '../lib/serve.mjs';

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const logFile = option('--log');
const DEFAULT_ANSWER = { status: 204 };

let requests = [];
let script = [];
const held = new Set(); // answers that hang, ended when the server stops

// The next scripted answer: consumed in order, the last one kept.
function nextAnswer() {
  if (script.length === 0) return DEFAULT_ANSWER;
  return script.length > 1 ? script.shift() : script[0];
}

// The body of an answer and its default content type. `bytes` makes a JSON
// string of exactly that many bytes, so a body over a reader's limit is
// valid JSON and only its size can make the reader refuse it.
function answerBody(answer) {
  if (Number.isInteger(answer.bytes) && answer.bytes >= 2) {
    return [Buffer.alloc(answer.bytes, 'a').fill('"', 0, 1).fill('"', answer.bytes - 1), 'application/json'];
  }
  if (answer.body === undefined || answer.body === null) return [Buffer.alloc(0), undefined];
  if (typeof answer.body === 'string') return [Buffer.from(answer.body, 'utf8'), 'text/plain; charset=utf-8'];
  return [Buffer.from(JSON.stringify(answer.body), 'utf8'), 'application/json'];
}

function answerBatch(res, answer) {
  if (answer.hang) {
    // The request was read; the answer never comes.
    held.add(res);
    res.on('close', () => held.delete(res));
    return;
  }
  const respond = () => {
    const [body, defaultType] = answerBody(answer);
    const headers = { 'content-length': body.length };
    const type = answer.contentType ?? defaultType;
    if (type && body.length > 0) headers['content-type'] = type;
    res.writeHead(answer.status ?? 204, headers);
    res.end(body);
  };
  const delay = Number(answer.delayMs ?? 0);
  if (delay <= 0) return respond();
  const timer = setTimeout(respond, delay);
  res.on('close', () => clearTimeout(timer));
}

async function handle(req, res) {
  const path = new URL(req.url, 'http://stand-in').pathname;
  const body = await readBody(req);
  if (req.method === 'GET' && path === '/__requests') return sendJson(res, 200, requests);
  if (req.method === 'POST' && path === '/__script') {
    const given = JSON.parse(body);
    script = (Array.isArray(given) ? given : [given]).map((a) => ({ ...a }));
    return sendJson(res, 200, { scripted: script.length });
  }
  if (req.method === 'POST' && path === '/__reset') {
    requests = [];
    script = [];
    return sendJson(res, 200, { reset: true });
  }
  if (req.method !== 'POST') return sendJson(res, 405, { error: 'only POST is accepted' });
  const record = { path, headers: req.headers, body };
  requests.push(record);
  if (logFile) appendFileSync(logFile, JSON.stringify(record) + '\n');
  return answerBatch(res, nextAnswer());
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((error) => sendJson(res, 500, { error: String(error?.message ?? error) }));
});

server.listen(Number(option('--port') ?? 0), '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ origin: `http://127.0.0.1:${server.address().port}` }) + '\n');
});

function stop() {
  for (const res of held) res.destroy();
  process.exit(0);
}
stopOnSignalsAndStdin(stop);
