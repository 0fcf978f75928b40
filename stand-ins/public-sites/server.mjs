// Stand-in for public web sites on loopback: fixture sites chosen by the
// Host header, a few scripted routes (ranges, redirects, odd headers, large
// bodies) and a log of every request. Node built-in modules only.
//
//   node server.mjs [--listen ADDRESS:PORT] [--exit-with-stdin]
//
// Binds 127.0.0.1 and a free port unless --listen says otherwise, and
// prints one line, {"origin":"http://127.0.0.1:N","port":N}, before anything
// else. See README.md for the routes and the fixture format.
import { readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { listenAndAnnounce, sendJson, stopOnSignalsAndStdin } from '../lib/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sitesDir = path.join(here, 'sites');
const routes = JSON.parse(readFileSync(path.join(here, 'routes.json'), 'utf8')).routes;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.xml': 'application/xml',
  '.rss': 'application/rss+xml',
  '.atom': 'application/atom+xml',
  '.txt': 'text/plain; charset=utf-8',
  '.pdf': 'application/pdf',
  '.png': 'image/png',
  '.json': 'application/json',
};

let log = [];

// The host name of the Host header, without its port, in lower case.
function hostName(req) {
  const host = String(req.headers.host ?? '');
  return host.replace(/:\d+$/, '').toLowerCase();
}

// "{{origin:<host>}}" becomes "http://<host>:<port the request came in on>".
// Bodies are handled as latin1 text so bytes of other encodings pass intact.
function fillOrigins(buffer, port) {
  const text = buffer.toString('latin1');
  if (!text.includes('{{origin:')) return buffer;
  return Buffer.from(text.replace(/\{\{origin:([^}]+)\}\}/g, (_, host) => `http://${host}:${port}`), 'latin1');
}

// A body of exactly `bytes` bytes: the head, `unit` repeated ("{{n}}" in it
// numbered from 1, so feed items link to distinct pages) and cut where the
// fill ends, then the tail.
function padded({ bytes, unit = ' ', head = '', tail = '' }) {
  const start = Buffer.from(head, 'utf8');
  const end = Buffer.from(tail, 'utf8');
  const fill = Math.max(0, bytes - start.length - end.length);
  const middle = Buffer.alloc(fill);
  const numbered = unit.includes('{{n}}');
  let unitBytes = Buffer.from(unit, 'utf8');
  for (let at = 0, n = 1; at < fill; at += unitBytes.length, n += 1) {
    if (numbered) unitBytes = Buffer.from(unit.replaceAll('{{n}}', String(n)), 'utf8');
    unitBytes.copy(middle, at, 0, Math.min(unitBytes.length, fill - at));
  }
  return Buffer.concat([start, middle, end]);
}

// A body of `count` copies of `each` with "{{n}}" numbered from 1, between
// `head` and `tail`: feeds with many items, pages with many links.
function repeated({ count, each, head = '', tail = '' }) {
  const parts = [head];
  for (let n = 1; n <= count; n += 1) parts.push(each.replaceAll('{{n}}', String(n)).replaceAll('{{nn}}', String(n).padStart(2, '0')));
  parts.push(tail);
  return Buffer.from(parts.join(''), 'utf8');
}

function fixtureFile(host, pathname) {
  const relative = pathname.endsWith('/') ? pathname + 'index.html' : pathname;
  const file = path.join(sitesDir, host, path.normalize(relative));
  if (!file.startsWith(path.join(sitesDir, host) + path.sep)) return undefined;
  try {
    if (!statSync(file).isFile()) return undefined;
  } catch {
    return undefined;
  }
  return file;
}

// A route's path matches exactly (with or without the query), or by its
// prefix when it ends with "*".
// Requests answered so far per route with "visits", for bodies that change
// on every request.
const visits = new Map();

function findRoute(host, pathname, search) {
  const matches = (p) =>
    p === pathname + search || p === pathname || (p.endsWith('*') && pathname.startsWith(p.slice(0, -1)));
  return routes.find((r) => r.host === host && matches(r.path));
}

// The answer of a route or a fixture file: {status, headers, body, range}.
function answerFor(host, pathname, search, port) {
  const route = findRoute(host, pathname, search);
  if (route) {
    // Origins are filled in before padding, so a padded body keeps its size.
    const filled = (spec) =>
      Object.fromEntries(
        Object.entries(spec).map(([k, v]) => [k, typeof v === 'string' ? fillOrigins(Buffer.from(v, 'utf8'), port).toString('utf8') : v]),
      );
    let body = Buffer.alloc(0);
    if (route.file !== undefined) body = fillOrigins(readFileSync(path.join(sitesDir, route.file)), port);
    else if (route.pad !== undefined) body = padded(filled(route.pad));
    else if (route.repeat !== undefined) body = repeated(filled(route.repeat));
    else if (route.body !== undefined) body = fillOrigins(Buffer.from(route.body, 'utf8'), port);
    if (route.visits) {
      const visit = (visits.get(route) ?? 0) + 1;
      visits.set(route, visit);
      body = Buffer.from(body.toString('latin1').replaceAll('{{visit}}', String(visit)), 'latin1');
    }
    const headers = {};
    for (const [name, value] of Object.entries(route.headers ?? {})) {
      headers[name] = Array.isArray(value)
        ? value.map((v) => fillOrigins(Buffer.from(v, 'latin1'), port).toString('latin1'))
        : fillOrigins(Buffer.from(value, 'latin1'), port).toString('latin1');
    }
    return {
      status: route.status ?? 200,
      headers,
      body,
      range: route.range ?? 'honor',
      length: route.length ?? 'declared',
      cutAfter: route.cutAfter,
    };
  }
  const file = fixtureFile(host, pathname);
  if (!file) {
    return { status: 404, headers: { 'content-type': 'text/html; charset=utf-8' }, body: Buffer.from('<h1>Not found</h1>'), range: 'ignore' };
  }
  const type = TYPES[path.extname(file)] ?? 'application/octet-stream';
  return { status: 200, headers: { 'content-type': type }, body: fillOrigins(readFileSync(file), port), range: 'honor' };
}

// "bytes=A-B" or "bytes=A-" of a body of `size` bytes, or none.
function rangeOf(header, size) {
  const match = /^bytes=(\d+)-(\d*)$/.exec(String(header ?? '').trim());
  if (!match) return undefined;
  const first = Number(match[1]);
  const last = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  if (first >= size || last < first) return undefined;
  return [first, last];
}

function send(req, res, answer) {
  const headers = { ...answer.headers };
  let status = answer.status;
  let body = answer.body;
  const range = status === 200 && answer.range === 'honor' ? rangeOf(req.headers.range, body.length) : undefined;
  if (range) {
    status = 206;
    headers['content-range'] = `bytes ${range[0]}-${range[1]}/${body.length}`;
    body = body.subarray(range[0], range[1] + 1);
  }
  // "none": chunked, so the client learns the size only at the end.
  if (answer.length !== 'none') headers['content-length'] = body.length;
  res.writeHead(status, headers);
  // A client that stops reading early closes the connection; that is normal.
  res.on('error', () => {});
  if (answer.cutAfter !== undefined && req.method !== 'HEAD') {
    // The length promises the whole body; the connection ends mid-way.
    res.write(body.subarray(0, answer.cutAfter), () => res.destroy());
    return;
  }
  res.end(req.method === 'HEAD' ? undefined : body);
}

function handle(req, res) {
  const url = new URL(req.url, 'http://stand-in');
  if (url.pathname === '/__sites/log') return sendJson(res, 200, log);
  if (url.pathname === '/__sites/reset') {
    log = [];
    res.writeHead(204);
    return res.end();
  }
  const host = hostName(req);
  log.push({ host, path: url.pathname + url.search, range: req.headers.range ?? null, time: new Date().toISOString() });
  const port = String(req.headers.host ?? '').match(/:(\d+)$/)?.[1] ?? String(server.address().port);
  send(req, res, answerFor(host, url.pathname, url.search, port));
}

const server = http.createServer((req, res) => {
  try {
    handle(req, res);
  } catch (error) {
    res.writeHead(500, { 'content-type': 'text/plain' });
    res.end(String(error?.message ?? error));
  }
});

listenAndAnnounce(server);

function stop() {
  server.closeAllConnections?.();
  process.exit(0);
}
stopOnSignalsAndStdin(stop);
