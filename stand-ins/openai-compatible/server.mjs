// A stand-in for an OpenAI-compatible model provider, for tests and benchmarks
// on an offline machine. Node 20, node:https and node:http only.
//
//   node server.mjs --cert server.pem --key server.key [--plain]
//
// Listens on 127.0.0.1 with ports the system picks and prints one JSON line:
//   {"https":P,"control":C}        ({"http":P,"control":C} with --plain)
//
// Provider routes (HTTPS, or plain HTTP with --plain):
//   GET  /v1/models
//   POST /v1/chat/completions  SSE when "stream" is true (text deltas, a tool
//                              call split over events, a finish chunk with
//                              "id" and "usage", [DONE]); JSON otherwise
//   POST /v1/responses         response.created / output_text.delta /
//                              response.completed events carrying
//                              response.id and response.usage; JSON otherwise
//   GET  /api/tags, /api/ps    Ollama's model lists (a text model and a
//                              vision model with a thinking switch)
//   POST /api/show             Ollama's model information {model}:
//                              capabilities and model_info, 404 unknown
//   POST /api/chat             Ollama's NDJSON chat (a tool call when tools
//                              are sent), /api/generate its NDJSON completion
//   GET  /api/v0/models        LM Studio's list (llm, vlm and an embedding)
//   GET  /api/v0/models/<id>   one entry of it, 404 unknown
// A chat whose messages carry images (OpenAI "image_url" parts or Ollama
// "images") answers "seen " + JSON of what it got: the roles, the number
// of images, the texts, whether tools were offered, and the temperature,
// output limit and think flag.
//   any  /bench/events?n=N&gap_ms=G   N events G ms apart, each
//                              data: {"t":<CLOCK_MONOTONIC ns>,"i":k}
//   any  /bench/bulk?mib=M            M MiB of SSE in 64 KiB writes
//   any  /bench/events/N/G/<rest>, /bench/bulk/M/<rest>: the same, for
//                              clients whose URL may carry no query
// Every provider answer carries "x-request-id", a foreign
// "access-control-allow-origin" (the page's origin with --cors <origin>,
// which also answers preflights) and a header with a non-ASCII value.
//
// Control routes (plain HTTP on the control port):
//   POST /script   {"path":"/v1/x","mode":...} answers the next requests of
//                  that path: "status" {status, body}, "slow_head" {delay_ms},
//                  "gaps" {events, gap_ms}, "cut_chunk" (a chunked body cut
//                  inside a chunk), "endless" {gap_ms} (an event every gap
//                  until the client goes; the close is recorded),
//                  "sequence" {answers: [...]}: each request takes the next
//                  answer, then the path answers normally again; an answer
//                  is {status, body, headers} or {events: [...], cut} (SSE,
//                  `cut` ends the stream without [DONE]) or {lines: [...]}
//                  (NDJSON), "hold" {answer}: the request waits until
//                  POST /release {path}, then gets `answer` (a sequence
//                  answer; a client that went meanwhile is recorded in
//                  /closed)
//   GET  /requests every provider request so far: method, url, raw header
//                  names (lower case) and values, body
//   GET  /closed   the endless streams whose socket closed: {path, at_ns}
//   POST /release  {path}: lets the held requests of that path answer
//   POST /reset    forgets scripts, requests and closes
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const plain = args.includes('--plain');
const corsOrigin = option('--cors');

let scripts = new Map();
let recorded = [];
let closed = [];
let held = [];

const nowNs = () => process.hrtime.bigint().toString();
const providerHeaders = (extra = {}) => ({
  'x-request-id': 'req_standin-1',
  'access-control-allow-origin': corsOrigin ?? 'https://foreign.example',
  ...(corsOrigin ? { 'access-control-expose-headers': 'x-request-id, retry-after', vary: 'Origin' } : {}),
  'x-standin-note': 'caf\u00e9',
  ...extra,
});

function sse(res, status = 200) {
  res.socket?.setNoDelay(true);
  res.writeHead(status, providerHeaders({
    'content-type': 'text/event-stream',
    'cache-control': 'no-cache',
  }));
}
const event = (res, value) => res.write(`data: ${typeof value === 'string' ? value : JSON.stringify(value)}\n\n`);

function chatChunks(model) {
  const base = { id: 'chatcmpl-standin-1', object: 'chat.completion.chunk', created: 1, model };
  const choice = (delta, finish = null) => ({ ...base, choices: [{ index: 0, delta, finish_reason: finish }] });
  return [
    choice({ role: 'assistant', content: '' }),
    choice({ content: 'Hello' }),
    choice({ content: ', world' }),
    choice({ tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '' } }] }),
    choice({ tool_calls: [{ index: 0, function: { arguments: '{"city":' } }] }),
    choice({ tool_calls: [{ index: 0, function: { arguments: '"Paris"}' } }] }),
    { ...choice({}, 'tool_calls'), usage: { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 } },
  ];
}

function chatCompletion(model) {
  return {
    id: 'chatcmpl-standin-1', object: 'chat.completion', created: 1, model,
    choices: [{
      index: 0, finish_reason: 'tool_calls',
      message: {
        role: 'assistant', content: 'Hello, world',
        tool_calls: [{ id: 'call_1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Paris"}' } }],
      },
    }],
    usage: { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 },
  };
}

function responsesEvents(model) {
  const response = { id: 'resp_standin_1', object: 'response', model, status: 'in_progress' };
  return [
    { type: 'response.created', response },
    { type: 'response.output_text.delta', delta: 'Hello' },
    { type: 'response.completed', response: { ...response, status: 'completed', usage: { input_tokens: 5, output_tokens: 2, input_tokens_details: { cached_tokens: 1 }, output_tokens_details: { reasoning_tokens: 1 } } } },
  ];
}

// The model list: one entry per context field a provider may use.
const MODELS = [
  { id: 'standin-model', object: 'model', created: 1, owned_by: 'stand-in' },
  { id: 'standin-top', object: 'model', top_provider: { context_length: 200000, max_completion_tokens: 16384 } },
  { id: 'standin-window', object: 'model', context_window: 64000 },
  { id: 'standin-input', object: 'model', max_input_tokens: 100000, max_output_tokens: 8192 },
  { id: 'standin-limits', object: 'model', limits: { context_length: 16384 } },
];

const OLLAMA_MODELS = [
  { name: 'standin-llama:8b', model: 'standin-llama:8b', size: 4_900_000_000, capabilities: ['completion', 'tools'],
    details: { parameter_size: '8B', quantization_level: 'Q4_K_M', context_length: 8192 } },
  { name: 'standin-vision:7b', model: 'standin-vision:7b', size: 5_600_000_000, capabilities: ['completion', 'vision', 'thinking'],
    details: { parameter_size: '7B', quantization_level: 'Q4_K_M', context_length: 16384 } },
];

const LMSTUDIO_MODELS = [
  { id: 'standin-lm', type: 'llm', state: 'loaded', quantization: 'Q4_K_M', loaded_context_length: 16384, max_context_length: 32768 },
  { id: 'standin-vision', type: 'vlm', state: 'not-loaded', max_context_length: 8192 },
  { id: 'standin-embed', type: 'embeddings', state: 'not-loaded', max_context_length: 2048 },
];

// What an image-taking chat got, or null when no message carries images.
function seenText(json) {
  const messages = Array.isArray(json?.messages) ? json.messages : [];
  let images = 0;
  const texts = [];
  for (const m of messages) {
    if (Array.isArray(m.images)) images += m.images.length;
    if (typeof m.content === 'string') texts.push(m.content);
    else if (Array.isArray(m.content)) {
      for (const part of m.content) {
        if (part.type === 'image_url' || part.type === 'input_image') images += 1;
        else if (typeof part.text === 'string') texts.push(part.text);
      }
    }
  }
  if (images === 0) return null;
  return `seen ${JSON.stringify({
    roles: messages.map((m) => m.role), images, texts,
    tools: Array.isArray(json.tools) && json.tools.length > 0,
    temperature: json.temperature ?? json.options?.temperature ?? null,
    maxTokens: json.max_tokens ?? json.options?.num_predict ?? null,
    think: json.think ?? null,
  })}`;
}

function runScript(script, req, res) {
  switch (script.mode) {
    case 'status':
      res.writeHead(script.status, providerHeaders({ 'content-type': 'application/json' }));
      res.end(script.body ?? '{}');
      return;
    case 'slow_head':
      setTimeout(() => {
        res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
        res.end('{"late":true}');
      }, script.delay_ms);
      return;
    case 'gaps': {
      sse(res);
      const events = script.events ?? [];
      let i = 0;
      const next = () => {
        if (i >= events.length) return res.end();
        event(res, events[i++]);
        setTimeout(next, script.gap_ms ?? 0);
      };
      next();
      return;
    }
    case 'cut_chunk': {
      // Raw socket: a chunked body whose second chunk announces more bytes
      // than arrive before the connection ends.
      const socket = res.socket;
      res.detachSocket(socket);
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\nx-request-id: req_cut\r\n\r\n');
      const first = 'data: {"id":"chatcmpl-cut","choices":[{"index":0,"delta":{"content":"Hi"}}]}\n\n';
      socket.write(`${first.length.toString(16)}\r\n${first}\r\n`);
      socket.write('100\r\ndata: {"partial');
      setTimeout(() => socket.destroy(), 50);
      return;
    }
    case 'endless': {
      sse(res);
      const path = req.url;
      let i = 0;
      const timer = setInterval(() => event(res, { i: i++ }), script.gap_ms ?? 200);
      res.socket.on('close', () => {
        clearInterval(timer);
        closed.push({ path, at_ns: nowNs() });
      });
      return;
    }
    case 'hold': {
      const path = new URL(req.url, 'http://stand-in').pathname;
      let gone = false;
      res.socket.on('close', () => {
        if (!gone && !res.writableEnded) closed.push({ path, at_ns: nowNs() });
        gone = true;
      });
      held.push({ path, go: () => { if (!gone) writeAnswer(res, script.answer); } });
      return;
    }
    case 'sequence': {
      const answer = script.answers.shift();
      if (script.answers.length === 0) scripts.delete(new URL(req.url, 'http://stand-in').pathname);
      return writeAnswer(res, answer);
    }
    default:
      res.writeHead(500);
      res.end('unknown script mode');
  }
}

function writeAnswer(res, answer) {
  if (answer.events) {
    sse(res, answer.status ?? 200);
    for (const e of answer.events) event(res, e);
    if (!answer.cut) event(res, '[DONE]');
    return res.end();
  }
  if (answer.lines) {
    res.writeHead(200, providerHeaders({ 'content-type': 'application/x-ndjson' }));
    for (const line of answer.lines) res.write(`${JSON.stringify(line)}\n`);
    return res.end();
  }
  res.writeHead(answer.status, providerHeaders({ 'content-type': 'application/json', ...(answer.headers ?? {}) }));
  res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {}));
}

function provider(req, res, body) {
  const url = new URL(req.url, 'http://stand-in');
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
  recorded.push({ method: req.method, url: req.url, headers, body: body.toString('utf8') });

  if (corsOrigin && req.method === 'OPTIONS') {
    res.writeHead(204, providerHeaders({
      'access-control-allow-methods': 'GET, POST, DELETE, OPTIONS',
      'access-control-allow-headers': 'authorization, content-type, accept, x-zendrik-budgeted',
      'access-control-max-age': '600',
    }));
    return res.end();
  }
  const script = scripts.get(url.pathname);
  if (script) return runScript(script, req, res);

  const benchPath = url.pathname.split('/');  // ['', 'bench', kind, numbers..., rest...]
  if (url.pathname === '/bench/events' || url.pathname.startsWith('/bench/events/')) {
    const n = Number(benchPath[3] ?? url.searchParams.get('n') ?? 100);
    const gap = Number(benchPath[4] ?? url.searchParams.get('gap_ms') ?? 5);
    sse(res);
    let i = 0;
    const next = () => {
      if (i >= n) return res.end('data: [DONE]\n\n');
      event(res, { t: nowNs(), i: i++ });
      setTimeout(next, gap);
    };
    return next();
  }
  if (url.pathname === '/bench/bulk' || url.pathname.startsWith('/bench/bulk/')) {
    const total = Number(benchPath[3] ?? url.searchParams.get('mib') ?? 1) * 1024 * 1024;
    const line = `data: ${'x'.repeat(1016)}\n\n`;  // 1 KiB per event
    const block = Buffer.from(line.repeat(64));  // 64 KiB
    sse(res);
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        sent += block.length;
        if (!res.write(block)) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }

  let json = null;
  try { json = body.length ? JSON.parse(body.toString('utf8')) : null; } catch { json = null; }
  const model = json?.model ?? 'standin-model';

  if (req.method === 'GET' && url.pathname === '/v1/models') {
    res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify({ object: 'list', data: MODELS }));
  }
  if (req.method === 'GET' && (url.pathname === '/api/tags' || url.pathname === '/api/ps')) {
    res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify({ models: OLLAMA_MODELS.map(({ capabilities, ...m }) => m) }));
  }
  if (req.method === 'POST' && url.pathname === '/api/show') {
    const found = OLLAMA_MODELS.find((m) => m.model === (json?.model ?? json?.name));
    const headers = providerHeaders({ 'content-type': 'application/json' });
    if (!found) {
      res.writeHead(404, headers);
      return res.end(JSON.stringify({ error: `model '${json?.model}' not found` }));
    }
    res.writeHead(200, headers);
    return res.end(JSON.stringify({ details: found.details, capabilities: found.capabilities,
      model_info: { 'general.architecture': 'llama', 'llama.context_length': found.details.context_length } }));
  }
  if (req.method === 'POST' && (url.pathname === '/api/chat' || url.pathname === '/api/generate')) {
    const seen = seenText(json);
    if (seen !== null) {
      res.writeHead(200, providerHeaders({ 'content-type': 'application/x-ndjson' }));
      res.write(`${JSON.stringify({ model, created_at: '2026-01-01T00:00:00Z', message: { role: 'assistant', content: seen }, done: false })}\n`);
      res.write(`${JSON.stringify({ model, created_at: '2026-01-01T00:00:00Z', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop' })}\n`);
      return res.end();
    }
    res.writeHead(200, providerHeaders({ 'content-type': 'application/x-ndjson' }));
    const at = '2026-01-01T00:00:00Z';
    const line = (v) => res.write(`${JSON.stringify(v)}\n`);
    if (url.pathname === '/api/generate') {
      line({ model, created_at: at, response: 'Hello', done: false });
      line({ model, created_at: at, response: '', done: true, done_reason: 'stop', prompt_eval_count: 5, prompt_eval_duration: 1000000 });
      return res.end();
    }
    line({ model, created_at: at, message: { role: 'assistant', content: 'Hello' }, done: false });
    if (Array.isArray(json?.tools) && json.tools.length > 0) {
      line({ model, created_at: at, message: { role: 'assistant', content: '',
        tool_calls: [{ function: { name: 'get_weather', arguments: { city: 'Paris' } } }] }, done: false });
    }
    line({ model, created_at: at, message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop',
      prompt_eval_count: 5, prompt_eval_duration: 1000000 });
    return res.end();
  }
  if (req.method === 'GET' && url.pathname === '/api/v0/models') {
    res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify({ object: 'list', data: LMSTUDIO_MODELS }));
  }
  if (req.method === 'GET' && url.pathname.startsWith('/api/v0/models/')) {
    const id = decodeURIComponent(url.pathname.slice('/api/v0/models/'.length));
    const found = LMSTUDIO_MODELS.find((m) => m.id === id);
    res.writeHead(found ? 200 : 404, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify(found ?? { error: `model '${id}' not found` }));
  }
  if (req.method === 'POST' && url.pathname === '/v1/chat/completions') {
    const seen = seenText(json);
    if (seen !== null) {
      const base = { id: 'chatcmpl-seen', object: 'chat.completion.chunk', created: 1, model };
      sse(res);
      event(res, { ...base, choices: [{ index: 0, delta: { role: 'assistant', content: seen }, finish_reason: null }] });
      event(res, { ...base, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
      event(res, '[DONE]');
      return res.end();
    }
    if (json?.stream === true) {
      sse(res);
      for (const chunk of chatChunks(model)) event(res, chunk);
      event(res, '[DONE]');
      return res.end();
    }
    res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify(chatCompletion(model)));
  }
  if (req.method === 'POST' && url.pathname === '/v1/responses') {
    const events = responsesEvents(model);
    if (json?.stream === true) {
      sse(res);
      for (const e of events) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
      return res.end();
    }
    res.writeHead(200, providerHeaders({ 'content-type': 'application/json' }));
    return res.end(JSON.stringify(events[2].response));
  }
  res.writeHead(404, providerHeaders({ 'content-type': 'application/json' }));
  res.end(JSON.stringify({ error: { message: 'no such route' } }));
}

function withBody(handler) {
  return (req, res) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => handler(req, res, Buffer.concat(parts)));
  };
}

function control(req, res, body) {
  const reply = (value) => {
    const body = Buffer.from(JSON.stringify(value));
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length });
    res.end(body);
  };
  if (req.method === 'POST' && req.url === '/script') {
    const script = JSON.parse(body.toString('utf8'));
    scripts.set(script.path, script);
    return reply({ ok: true });
  }
  if (req.url === '/requests') return reply(recorded);
  if (req.url === '/closed') return reply(closed);
  if (req.method === 'POST' && req.url === '/release') {
    const { path } = JSON.parse(body.toString('utf8'));
    const waiting = held.filter((h) => h.path === path);
    held = held.filter((h) => h.path !== path);
    for (const h of waiting) h.go();
    return reply({ released: waiting.length });
  }
  if (req.method === 'POST' && req.url === '/reset') {
    for (const h of held) h.go();
    scripts = new Map(); recorded = []; closed = []; held = [];
    return reply({ ok: true });
  }
  res.writeHead(404);
  res.end();
}

const server = plain
  ? http.createServer(withBody(provider))
  : https.createServer({ cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) }, withBody(provider));
server.keepAliveTimeout = 60_000;
const controlServer = http.createServer(withBody(control));

await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
await new Promise((resolve) => controlServer.listen(0, '127.0.0.1', resolve));
process.stdout.write(`${JSON.stringify({ [plain ? 'http' : 'https']: server.address().port, control: controlServer.address().port })}\n`);
process.on('SIGTERM', () => process.exit(0));
