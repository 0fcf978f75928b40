// A stand-in for GigaChat (its API, its early-access host and its OAuth
// endpoint), for tests and benchmarks on an offline machine. Node 20,
// node:https and node:http only.
//
//   node server.mjs --cert server.pem --key server.key
//
// Listens on 127.0.0.1 with ports the system picks and prints one JSON line:
//   {"api":A,"second":S,"other":O,"oauth":T,"control":C}
// "api", "second" and "other" are three API hosts answering the same routes
// (the default base, the Ultra host, and any other upstream); each request
// is recorded with the name of the host it reached.
//
// OAuth (HTTPS, POST any path): checks "Authorization: Basic <credentials>",
// an RqUID of the form xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx, "Accept:
// application/json", "Content-Type: application/x-www-form-urlencoded" and a
// body "scope=GIGACHAT_API_{PERS,CORP,B2B}" (400 {"message"} otherwise), and
// issues {"access_token":"tok-<credentials>-<n>","expires_at":<ms>} valid
// for 30 minutes. Per credentials, POST /oauth-mode switches it to:
//   "no_expiry"          no expires_at
//   "float_expiry"       expires_at as a fraction (1.5e12 + 0.5)
//   "short_expiry"       expires within 30 s
//   "non_string_token"   access_token is a number
//   "refuse"             401 {"message":"<message>"}
//   "refuse_odd_message" 401 {"message":5,"error_description":"описание"}
//
// API (HTTPS; routes match the path's end, so any base path works):
//   GET  …/models            {"object":"list","data":[GigaChat, GigaChat-Pro]}
//   POST …/chat/completions  a whole answer, or with "stream":true a stream
//        written in scripted byte pieces 5 ms apart whose cuts fall inside a
//        two-byte character, "<|im_end|>", "<tool_call>", "<start>" and
//        "</think>", ending in a function call and a last line without LF.
//        With "functions" the answer is a call of the first function with
//        object arguments, "functions_state_id" and finish "function_call".
//        With "bench":{"n":N,"gap_ms":G} a benchmark stream instead: N
//        chunks G ms apart (0: as fast as the socket takes them), each
//        chunk's "id" its process.hrtime stamp in ns, then "data: [DONE]".
// A bearer token the OAuth endpoint did not issue is refused with 401.
// Per credentials, POST /script {"key", "mode", ...} changes the API answers:
//   "status" {status, times, retry_after?}  the next `times` requests get
//            that status (a JSON error body), with "retry-after" when given
//   "reset"  a stream cut (socket destroyed) after its first events
//   "gzip"   answers are gzip-compressed when the request allows gzip
//
// Control (plain HTTP): GET /requests (API requests: host, arrival time
// at_ns, method, url, raw headers, body), GET /oauth-requests,
// GET /connections (TLS connections accepted per host), POST /script, POST /oauth-mode
// {"key","mode"}, POST /reset.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import zlib from 'node:zlib';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const tls = { cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) };

let issued = new Map();       // token -> credentials
let issuedCount = new Map();  // credentials -> tokens issued
let oauthModes = new Map();   // credentials -> mode
let scripts = new Map();      // credentials -> script
let recorded = [];
let oauthRecorded = [];

const nowNs = () => process.hrtime.bigint().toString();
const rawHeaders = (req) => {
  const list = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) list.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return list;
};
const json = (res, status, value, extra = {}) => {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length, ...extra });
  res.end(body);
};

function oauth(req, res, body) {
  const text = body.toString('utf8');
  oauthRecorded.push({ method: req.method, url: req.url, headers: rawHeaders(req), body: text });
  const auth = req.headers.authorization ?? '';
  if (!auth.startsWith('Basic ') || auth.length === 6) return json(res, 400, { message: 'no Basic credentials' });
  const credentials = auth.slice(6);
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$/.test(req.headers.rquid ?? '')) {
    return json(res, 400, { message: 'bad RqUID' });
  }
  if (req.headers.accept !== 'application/json') return json(res, 400, { message: 'bad Accept' });
  if (req.headers['content-type'] !== 'application/x-www-form-urlencoded') return json(res, 400, { message: 'bad Content-Type' });
  if (!/^scope=GIGACHAT_API_(PERS|CORP|B2B)$/.test(text)) return json(res, 400, { message: 'bad scope' });

  const mode = oauthModes.get(credentials);
  if (mode === 'refuse') return json(res, 401, { message: 'Authorization key is invalid' });
  if (mode === 'refuse_odd_message') return json(res, 401, { message: 5, error_description: 'описание' });
  const n = (issuedCount.get(credentials) ?? 0) + 1;
  issuedCount.set(credentials, n);
  const token = `tok-${credentials}-${n}`;
  issued.set(token, credentials);
  const answer = { access_token: token, expires_at: Date.now() + 30 * 60_000 };
  if (mode === 'no_expiry') delete answer.expires_at;
  if (mode === 'float_expiry') answer.expires_at = 1.5e12 + 0.5;
  if (mode === 'short_expiry') answer.expires_at = Date.now() + 30_000;
  if (mode === 'non_string_token') answer.access_token = 42;
  json(res, 200, answer);
}

function chatCompletion(request) {
  const message = { role: 'assistant', content: 'Готово.' };
  let finish = 'stop';
  const fn = request?.functions?.[0];
  if (fn) {
    message.content = '';
    message.function_call = { name: fn.name, arguments: { city: 'Москва' } };
    message.functions_state_id = 'fs-standin-1';
    finish = 'function_call';
  }
  return {
    id: 'giga-standin-1', object: 'chat.completion', created: 1, model: request?.model ?? 'GigaChat',
    choices: [{ index: 0, message, finish_reason: finish }],
    usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
  };
}

// The scripted stream: its text and the byte offsets where writes end.
function chatStream(request) {
  const fn = request?.functions?.[0];
  const chunk = (delta, finish) => `data: ${JSON.stringify({
    id: 'giga-standin-2', object: 'chat.completion', created: 1, model: request?.model ?? 'GigaChat',
    choices: [{ index: 0, delta, ...(finish ? { finish_reason: finish } : {}) }],
  })}\n\n`;
  const parts = [
    chunk({ role: 'assistant', content: 'Размышляю</think>' }),
    chunk({ content: 'Привет<|im_end|>, ' }),
    chunk({ content: '<tool_call>сейчас ' }),
    chunk({ content: '<start>план ответа</start>посмотрю погоду.' }),
  ];
  if (fn) {
    parts.push(chunk({ content: '', function_call: { name: fn.name, arguments: { city: 'Москва' } }, functions_state_id: 'fs-standin-2' }, 'function_call'));
  } else {
    parts.push(chunk({}, 'stop'));
  }
  const text = `${parts.join('')}data: [DONE]`;  // the last line has no LF
  const bytes = Buffer.from(text, 'utf8');
  const cuts = [];
  const cutInside = (needle, offset) => {
    const at = bytes.indexOf(Buffer.from(needle, 'utf8'));
    if (at >= 0) cuts.push(at + offset);
  };
  cutInside('Привет', 1);          // inside the two bytes of "П"
  cutInside('<|im_end|>', 4);
  cutInside('<tool_call>', 6);
  cutInside('<start>', 3);
  cutInside('</think>', 4);
  cutInside('data: [DONE]', 8);
  cuts.sort((a, b) => a - b);
  const pieces = [];
  let from = 0;
  for (const cut of cuts) {
    if (cut > from) pieces.push(bytes.subarray(from, cut));
    from = cut;
  }
  pieces.push(bytes.subarray(from));
  return pieces;
}

function writePieces(res, pieces, gapMs, onDone) {
  let i = 0;
  const next = () => {
    if (i >= pieces.length) return onDone();
    res.write(pieces[i++]);
    setTimeout(next, gapMs);
  };
  next();
}

function sseHead(res, extra = {}) {
  res.socket?.setNoDelay(true);
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', 'x-request-id': 'giga-req-1', ...extra });
}

// Benchmark stream: n chunks gap_ms apart (0: written as fast as the socket
// takes them), each chunk's "id" its process.hrtime stamp in ns.
function benchEvents(res, { n = 100, gap_ms: gap = 5 }) {
  sseHead(res);
  const event = () => `data: {"id":"${nowNs()}","object":"chat.completion","choices":[{"index":0,"delta":{"content":"x"}}]}\n\n`;
  let i = 0;
  if (gap === 0) {
    const pump = () => {
      while (i < n) {
        let block = '';
        for (let k = 0; k < 64 && i < n; ++k, ++i) block += event();
        if (!res.write(block)) return res.once('drain', pump);
      }
      res.end('data: [DONE]\n\n');
    };
    return pump();
  }
  const next = () => {
    if (i++ >= n) return res.end('data: [DONE]\n\n');
    res.write(event());
    setTimeout(next, gap);
  };
  return next();
}

function api(host) {
  return (req, res, body) => {
    const text = body.toString('utf8');
    recorded.push({ host, at_ns: nowNs(), method: req.method, url: req.url, headers: rawHeaders(req), body: text });
    const url = new URL(req.url, 'https://stand-in');
    const path = url.pathname;

    const auth = req.headers.authorization ?? '';
    const credentials = auth.startsWith('Bearer ') ? issued.get(auth.slice(7)) : undefined;
    if (credentials === undefined) return json(res, 401, { status: 401, message: 'Token has expired' });

    const script = scripts.get(credentials);
    if (script?.mode === 'status' && script.times > 0) {
      script.times -= 1;
      const extra = script.retry_after !== undefined ? { 'retry-after': String(script.retry_after) } : {};
      return json(res, script.status, { status: script.status, message: `scripted ${script.status}` }, extra);
    }
    const gzip = script?.mode === 'gzip' && /\bgzip\b/.test(req.headers['accept-encoding'] ?? '');

    let request = null;
    try { request = text ? JSON.parse(text) : null; } catch { request = null; }

    if (req.method === 'GET' && path.endsWith('/models')) {
      const list = { object: 'list', data: [{ id: 'GigaChat', object: 'model', owned_by: 'salutedevices' }, { id: 'GigaChat-Pro', object: 'model', owned_by: 'salutedevices' }] };
      if (gzip) {
        const packed = zlib.gzipSync(JSON.stringify(list));
        res.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip', 'content-length': packed.length });
        return res.end(packed);
      }
      return json(res, 200, list, { 'x-request-id': 'giga-req-1', 'access-control-allow-origin': 'https://foreign.example' });
    }
    if (req.method === 'POST' && path.endsWith('/chat/completions')) {
      if (request?.bench) return benchEvents(res, request.bench);
      if (request?.stream === true) {
        const pieces = chatStream(request);
        if (gzip) {
          sseHead(res, { 'content-encoding': 'gzip' });
          return res.end(zlib.gzipSync(Buffer.concat(pieces)));
        }
        sseHead(res);
        if (script?.mode === 'reset') {
          const all = Buffer.concat(pieces);
          res.write(all.subarray(0, all.indexOf('\n\n') + 2));  // one whole event
          return setTimeout(() => res.socket.destroy(), 20);
        }
        return writePieces(res, pieces, 5, () => res.end());
      }
      return json(res, 200, chatCompletion(request), { 'x-request-id': 'giga-req-1' });
    }
    json(res, 404, { status: 404, message: 'no such route' });
  };
}

function withBody(handler) {
  return (req, res) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => handler(req, res, Buffer.concat(parts)));
  };
}

function control(req, res, body) {
  const reply = (value) => json(res, 200, value);
  const value = () => JSON.parse(body.toString('utf8'));
  if (req.url === '/requests') return reply(recorded);
  if (req.url === '/oauth-requests') return reply(oauthRecorded);
  if (req.url === '/connections') return reply(connections);
  if (req.method === 'POST' && req.url === '/script') {
    const script = value();
    scripts.set(script.key, script);
    return reply({ ok: true });
  }
  if (req.method === 'POST' && req.url === '/oauth-mode') {
    const { key, mode } = value();
    oauthModes.set(key, mode);
    return reply({ ok: true });
  }
  if (req.method === 'POST' && req.url === '/reset') {
    issued = new Map(); issuedCount = new Map(); oauthModes = new Map(); scripts = new Map();
    recorded = []; oauthRecorded = [];
    return reply({ ok: true });
  }
  res.writeHead(404);
  res.end();
}

const connections = {};  // host name -> TLS connections accepted
const listen = async (server, name) => {
  server.keepAliveTimeout = 60_000;
  connections[name] = 0;
  server.on('secureConnection', () => { connections[name] += 1; });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
};
const ports = {
  api: await listen(https.createServer(tls, withBody(api('api'))), 'api'),
  second: await listen(https.createServer(tls, withBody(api('second'))), 'second'),
  other: await listen(https.createServer(tls, withBody(api('other'))), 'other'),
  oauth: await listen(https.createServer(tls, withBody(oauth)), 'oauth'),
  control: await listen(http.createServer(withBody(control)), 'control'),
};
process.stdout.write(`${JSON.stringify(ports)}\n`);
process.on('SIGTERM', () => process.exit(0));
