// Stand-in for the web search engines on loopback: DuckDuckGo (HTML and lite
// layouts), Bing web and image search and Google web search, chosen by the
// Host header; result pages from fixtures keyed by query words; faults set
// per engine; a log of every search request. Node built-in modules only.
//
//   node server.mjs [--listen ADDRESS:PORT] [--exit-with-stdin] [--sites-port PORT]
//
// Binds 127.0.0.1 and a free port unless --listen says otherwise, and prints
// one line, {"origin":"http://127.0.0.1:N","port":N}, before anything else.
// See README.md for the engines, the fault table and the log.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { listenAndAnnounce, readBody, sendJson, stopOnSignalsAndStdin } from '../lib/serve.mjs';
import { bingImagesPage, bingPage, challengePage, duckduckgoPage, googlePage, statusPage } from './pages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const entries = JSON.parse(readFileSync(path.join(here, 'fixtures', 'queries.json'), 'utf8')).entries;

const ENGINES = ['duckduckgo', 'duckduckgo-lite', 'bing', 'bing-images', 'google'];

// Marker of each engine's access check when a fault asks for one by `true`.
const DEFAULT_MARKER = {
  duckduckgo: 'anomaly-modal',
  'duckduckgo-lite': 'anomaly-modal',
  bing: 'b_captcha',
  'bing-images': 'b_captcha',
  google: '/cdn-cgi/challenge-platform/',
};

// How long a stalled answer holds back the rest of its body: well past the
// 8 s budget of a search request.
const DEFAULT_STALL_MS = 20000;

// Result addresses in the fixtures may lead to the public-sites stand-in,
// whose port is known only when both run: "{{sites-port}}" in them becomes
// --sites-port's value (80 without it).
const SITES_PORT = (() => {
  const i = process.argv.indexOf('--sites-port');
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : '80';
})();

const started = process.hrtime.bigint();
let log = [];
let faults = {};
const held = new Set(); // timers of stalled answers, cleared when the server stops

// The engine a request addresses: the Host name (port dropped, lower case)
// names the engine's site, the path the endpoint on it.
function engineOf(hostHeader, pathname) {
  const host = String(hostHeader ?? '').replace(/:\d+$/, '').toLowerCase();
  if (host.includes('duckduckgo')) {
    if (pathname !== '/html/' && pathname !== '/html' && pathname !== '/lite/' && pathname !== '/lite') return undefined;
    return host.startsWith('lite.') ? 'duckduckgo-lite' : 'duckduckgo';
  }
  if (host.includes('bing')) {
    if (pathname === '/search') return 'bing';
    if (pathname === '/images/search') return 'bing-images';
    return undefined;
  }
  if (host.includes('google')) return pathname === '/search' ? 'google' : undefined;
  return undefined;
}

function wordsOf(query) {
  return query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
}

// The fixture entry answering a query: the first whose words all occur.
function entryFor(words) {
  const entry = entries.find((e) => e.words.every((w) => words.includes(w.toLocaleLowerCase())));
  if (!entry?.generate) return entry;
  const { count, ...each } = entry.generate;
  const fill = (text, n) => text.replaceAll('{{n}}', String(n));
  const generated = Array.from({ length: count }, (_, i) => ({
    title: fill(each.title, i + 1),
    url: fill(each.url, i + 1),
    snippet: fill(each.snippet ?? '', i + 1),
  }));
  return { ...entry, results: [...(entry.results ?? []), ...generated] };
}

// The page an engine answers for a query, `kind` as for duckduckgoPage.
function resultPage(engine, layout, query, kind) {
  const words = wordsOf(query);
  const entry = kind === 'results' ? entryFor(words) : undefined;
  const results = (entry?.results ?? []).map((r) => ({ ...r, url: r.url.replaceAll('{{sites-port}}', SITES_PORT) }));
  if (engine === 'bing') return bingPage(query, words, results);
  if (engine === 'bing-images') return bingImagesPage(query, entry?.images ?? []);
  if (engine === 'google') return googlePage(query, words, results);
  return duckduckgoPage(layout, query, words, results, kind === 'results' && results.length === 0 ? 'no-results' : kind);
}

// windows-1251 bytes of a text: the decoder's table turned around; characters
// the code page lacks become "?".
const CP1251 = (() => {
  const table = new Map();
  const decoded = new TextDecoder('windows-1251').decode(Uint8Array.from({ length: 128 }, (_, i) => 128 + i));
  [...decoded].forEach((ch, i) => table.set(ch, 128 + i));
  return table;
})();

function encode(text, charset) {
  if (charset !== 'windows-1251') return Buffer.from(text, 'utf8');
  return Buffer.from([...text].map((ch) => (ch.codePointAt(0) < 128 ? ch.codePointAt(0) : (CP1251.get(ch) ?? 0x3f))));
}

// The answer to a search request under the engine's fault (or none):
// {status, headers, body, stallMs}.
function answerFor(engine, layout, method, query, fault) {
  const status = fault.status ?? 200;
  let page;
  if (fault.marker) page = challengePage(fault.marker === true ? DEFAULT_MARKER[engine] : String(fault.marker));
  else if (fault.adOnly) page = resultPage(engine, layout, query, 'ads-only');
  else if (fault.noMoreResults) page = resultPage(engine, layout, query, 'no-more-results');
  else if (fault.postEmpty && method === 'POST') page = resultPage(engine, layout, query, 'no-results');
  else if (status !== 200) page = statusPage(status, http.STATUS_CODES[status] ?? '');
  else page = resultPage(engine, layout, query, 'results');
  const charset = fault.charset ?? 'utf-8';
  let body = encode(page, charset);
  if (Number.isInteger(fault.bytes) && fault.bytes > body.length) {
    body = Buffer.concat([body, Buffer.alloc(fault.bytes - body.length, ' ')]);
  }
  const headers = { 'content-type': `text/html; charset=${charset}`, 'content-length': body.length };
  if (fault.retryAfter !== undefined) headers['retry-after'] = String(fault.retryAfter);
  const stallMs = fault.stall ? Number(fault.stallMs ?? DEFAULT_STALL_MS) : 0;
  return { status, headers, body, stallMs };
}

// A stalled answer sends its status, headers and the start of its body (at
// most a kilobyte, at most half) at once and the rest only after `stallMs`.
function send(res, { status, headers, body, stallMs }) {
  res.on('error', () => {});
  res.writeHead(status, headers);
  if (stallMs <= 0) return res.end(body);
  const head = Math.min(1024, Math.floor(body.length / 2));
  res.write(body.subarray(0, head));
  const timer = setTimeout(() => {
    held.delete(timer);
    res.end(body.subarray(head));
  }, stallMs);
  held.add(timer);
  res.on('close', () => {
    clearTimeout(timer);
    held.delete(timer);
  });
}

// The fault table as posted: {engine: fault}, every name one of ENGINES and
// every fault an object; it replaces the previous table ({} clears it).
function parseFaults(text) {
  const given = JSON.parse(text || '{}');
  if (given === null || typeof given !== 'object' || Array.isArray(given)) throw new Error('faults must be an object');
  for (const [engine, fault] of Object.entries(given)) {
    if (!ENGINES.includes(engine)) throw new Error(`unknown engine: ${engine}`);
    if (fault === null || typeof fault !== 'object' || Array.isArray(fault)) throw new Error(`fault of ${engine} must be an object`);
  }
  return given;
}

async function handle(req, res) {
  const arrivedMs = Number(process.hrtime.bigint() - started) / 1e6;
  const url = new URL(req.url, 'http://stand-in');
  const body = await readBody(req);
  // Entries are added once a body is read; the log lists them by arrival.
  if (url.pathname === '/__engines/log' && req.method === 'GET') {
    return sendJson(res, 200, [...log].sort((a, b) => a.arrivalMs - b.arrivalMs));
  }
  if (url.pathname === '/__engines' && req.method === 'POST') {
    try {
      faults = parseFaults(body);
    } catch (error) {
      return sendJson(res, 400, { error: error.message });
    }
    return sendJson(res, 200, faults);
  }
  if (url.pathname === '/__engines/reset' && req.method === 'POST') {
    log = [];
    faults = {};
    return sendJson(res, 200, { reset: true });
  }
  const engine = engineOf(req.headers.host, url.pathname);
  if (!engine) return send(res, { status: 404, headers: { 'content-type': 'text/html; charset=utf-8' }, body: Buffer.from(statusPage(404, 'Not Found')) });
  const isForm = engine.startsWith('duckduckgo') && req.method === 'POST';
  if (req.method !== 'GET' && !isForm) {
    return send(res, { status: 405, headers: { allow: engine.startsWith('duckduckgo') ? 'GET, POST' : 'GET' }, body: Buffer.alloc(0) });
  }
  const params = new URLSearchParams(isForm ? body : url.search);
  log.push({
    engine,
    method: req.method,
    path: url.pathname,
    query: url.search.replace(/^\?/, ''),
    form: isForm ? body : null,
    params: Object.fromEntries([...params.keys()].map((name) => [name, params.get(name)])),
    acceptLanguage: req.headers['accept-language'] ?? null,
    contentType: req.headers['content-type'] ?? null,
    time: new Date().toISOString(),
    arrivalMs: arrivedMs,
  });
  const layout = url.pathname.startsWith('/lite') ? 'lite' : 'html';
  send(res, answerFor(engine, layout, req.method, params.get('q') ?? '', faults[engine] ?? {}));
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((error) => sendJson(res, 500, { error: String(error?.message ?? error) }));
});

listenAndAnnounce(server);

function stop() {
  for (const timer of held) clearTimeout(timer);
  server.closeAllConnections?.();
  process.exit(0);
}
stopOnSignalsAndStdin(stop);
