// Stand-in for the maker's site and its account service Zendrik ID, on
// loopback. Node built-in modules only.
//
//   node server.mjs [--port N] [--exit-with-stdin] [--https-cert F --https-key F]
//
// With --exit-with-stdin it ends when its standard input closes (a test
// that started it ended, however it ended).
// Binds 127.0.0.1 (the given port, else a free one) and prints one line,
// {"origin":"http://127.0.0.1:N"}, before anything else; with a certificate
// and key it also serves the same routes over HTTPS on a second free port,
// and the line is {"origin":…,"httpsOrigin":"https://127.0.0.1:M"}. Serves:
//   GET /.well-known/zendrik-desktop-auth.json   the remote sign-in configuration
//   GET /.well-known/zendrik-kavorent-auth.json  its second address (same document)
// describing this server (providers.zendrik: clientId and the authorization,
// token and userinfo URLs under /oauth; providers.yandex: clientId and
// userInfoUrl; idApiBaseUrl = origin + "/api/id").
// The OAuth provider (oauth.mjs): GET /oauth/authorize, POST /oauth/token,
// GET /oauth/userinfo, GET /api/id/auth/me, GET /api/id/auth/spaces, and
// GET /api/id/auth/oauth/yandex/redirect (302 to its "next" on this origin).
// Control routes for tests:
//   GET  /__requests  every request so far: [{method, path, query, headers, body}]
//   POST /__control   {"path": "/x", "status": 404, "json": {...} | "body": "raw",
//                      "contentType": "...", "stallMs": 20000, "times": "once" | "always"}
//                     or {"documents": {"desktop": {...}, "kavorent": {...}}} to replace them
//   POST /__reset     forgets requests, answers and replaced documents
//   GET  /__oauth     the provider's record: {pkceVerified, codesIssued, refreshTokens, mode}
//   POST /__oauth     {"mode", "refresh", "clientSecret", "refreshTokens", "revoke"} (oauth.mjs)
// The e-mail sign-in, cookie refresh, registration, account API and Yandex
// user-info routes, and their controls GET /__outbox?to=…, GET|POST /__email
// (email.mjs).
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

import { EmailService } from './email.mjs';
import { OAuthProvider } from './oauth.mjs';

function argPort() {
  const i = process.argv.indexOf('--port');
  return i > 0 ? Number(process.argv[i + 1]) : 0;
}

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

let origin = '';
let httpsOrigin = '';
let requests = [];
const provider = new OAuthProvider(() => defaultDocument().providers.zendrik.clientId);
const email = new EmailService(provider);
let answers = new Map(); // path -> {status, body, contentType, stallMs, once}
let documents = {};

function defaultDocument() {
  return {
    providers: {
      zendrik: {
        clientId: 'zendrik-desktop-stand-in',
        authorizationUrl: `${origin}/oauth/authorize`,
        tokenUrl: `${origin}/oauth/token`,
        userInfoUrl: `${origin}/oauth/userinfo`,
      },
      yandex: {
        clientId: 'yandex-stand-in',
        userInfoUrl: `${origin}/yandex/info`,
      },
    },
    idApiBaseUrl: `${origin}/api/id`,
  };
}

function send(res, status, body, contentType = 'application/json') {
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

async function handle(req, res, base) {
  const url = new URL(req.url, base);
  const body = await readBody(req);
  if (url.pathname === '/__requests') return send(res, 200, JSON.stringify(requests));
  if (url.pathname === '/__reset' && req.method === 'POST') {
    requests = [];
    answers = new Map();
    documents = {};
    provider.reset();
    email.reset();
    return send(res, 200, '{"ok":true}');
  }
  if (url.pathname === '/__oauth') {
    if (req.method === 'POST') provider.control(JSON.parse(body || '{}'));
    return send(res, 200, JSON.stringify({ ok: true, ...provider.record() }));
  }
  if (url.pathname === '/__control' && req.method === 'POST') {
    let control;
    try {
      control = JSON.parse(body);
    } catch (e) {
      return send(res, 400, JSON.stringify({ message: `bad control: ${e.message}` }));
    }
    if (control.documents) Object.assign(documents, control.documents);
    if (control.path) {
      answers.set(control.path, {
        status: control.status ?? 200,
        body: 'json' in control ? JSON.stringify(control.json) : (control.body ?? ''),
        contentType: control.contentType ?? ('json' in control ? 'application/json' : 'text/plain'),
        stallMs: control.stallMs ?? 0,
        once: control.times === 'once',
      });
    }
    return send(res, 200, '{"ok":true}');
  }

  if (email.handleControl(req.method, url, body, res, send)) return;
  requests.push({
    method: req.method,
    path: url.pathname,
    query: url.search.slice(1),
    headers: req.headers,
    body,
  });

  const scripted = answers.get(url.pathname);
  if (scripted) {
    if (scripted.once) answers.delete(url.pathname);
    if (scripted.stallMs > 0) {
      const timer = setTimeout(() => send(res, scripted.status, scripted.body, scripted.contentType),
        scripted.stallMs);
      res.on('close', () => clearTimeout(timer));
      return;
    }
    return send(res, scripted.status, scripted.body, scripted.contentType);
  }
  if (url.pathname === '/.well-known/zendrik-desktop-auth.json') {
    return send(res, 200, JSON.stringify(documents.desktop ?? defaultDocument()));
  }
  if (url.pathname === '/.well-known/zendrik-kavorent-auth.json') {
    return send(res, 200, JSON.stringify(documents.kavorent ?? defaultDocument()));
  }
  if (provider.handle(req.method, url, body, req.headers, res, send)) return;
  if (email.handle(req.method, url, body, req.headers, res, send)) return;
  return send(res, 404, JSON.stringify({ message: 'Not found' }));
}

const server = http.createServer((req, res) => handle(req, res, origin));
const certFile = argValue('--https-cert');
const keyFile = argValue('--https-key');
const secure = certFile && keyFile
  ? https.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) },
    (req, res) => handle(req, res, httpsOrigin))
  : null;

server.listen(argPort(), '127.0.0.1', () => {
  origin = `http://127.0.0.1:${server.address().port}`;
  if (!secure) {
    process.stdout.write(JSON.stringify({ origin }) + '\n');
    return;
  }
  secure.listen(0, '127.0.0.1', () => {
    httpsOrigin = `https://127.0.0.1:${secure.address().port}`;
    process.stdout.write(JSON.stringify({ origin, httpsOrigin }) + '\n');
  });
});

for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
if (process.argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
