// Stand-in for an HTTP MCP server protected by OAuth, with its token
// endpoint, on loopback. Its one dependency is the MCP SDK.
//
//   node server.mjs [--port N] [--exit-with-stdin]
//
// Binds 127.0.0.1 (the given port, else a free one), and the same port on
// 127.0.0.2 where it can, and prints one line,
// {"origin":"http://127.0.0.1:N"}, before anything else. With
// --exit-with-stdin it ends when its standard input closes.
//
// Serves:
//   POST|GET|DELETE /mcp   the SDK's Streamable HTTP server transport, one
//                          session per initialize, tools "echo" {message}
//                          and "slow" {ms}; by the mode: no authorisation,
//                          a fixed bearer token, or OAuth (only unexpired
//                          tokens issued here; anything else is answered 401
//                          with WWW-Authenticate: Bearer resource_metadata=…,
//                          scope=…). A dropped session's id is answered 404
//                          "Session not found"; an id never issued (or any
//                          unknown id once stale answers are on) 400 "Bad
//                          Request: No valid session ID provided".
//                          With "lateAuth" the OAuth mode lets initialize
//                          and notifications through without a token and
//                          refuses only later requests; "needScope" makes a
//                          tool call answer 403 insufficient_scope to a
//                          token without the tool's scope.
//   POST /token            grants refresh_token and authorization_code
//                          (the PKCE verifier checked against the challenge
//                          of a code issued by /authorize), clients with a
//                          secret authenticated by HTTP Basic or the
//                          client_secret form pair
//   POST /register         dynamic client registration (RFC 7591): a new
//                          client id, a secret unless "none" was asked for,
//                          the method echoed (see "register" below)
//   GET  /authorize        checks response_type, client, redirect URI, state,
//                          S256 challenge and resource, then redirects at
//                          once to the redirect URI with code, state and iss
//                          (or as "authorize" below scripts); a failed check
//                          answers 400 {error, error_description}
//   GET /.well-known/oauth-protected-resource/mcp and
//   GET /.well-known/oauth-authorization-server   minimal discovery documents
//   POST /revoke           token revocation: answers 200 {} (the request log
//                          keeps its form pairs, headers and order)
// Control routes for tests:
//   GET  /__requests  every request so far: [{method, path, query, headers,
//                     body, form}] (form: the pairs of a form body, in order)
//   POST /__control   an object with any of:
//     "mode": "none" | "bearer" | "oauth", "bearer": the fixed token
//     "client": {clientId, clientSecret, redirectUris}   a known client
//     "mint": {clientId, expiresIn (s, null: never), refresh (default true),
//              scope}                      answers {access_token, refresh_token}
//     "code": {code, clientId}              an authorization code to redeem
//     "metadata": {member: value | null}    merged into the authorization-
//                                           server document (null removes)
//     "register": {"secret": bool, "method": bool}   what registrations
//        answer from now on: a client_secret (default: unless "none"), the
//        token_endpoint_auth_method member (default true)
//     "authorize": [answer, ...]           the next /authorize answers:
//        {"page": true}                     200 with a page, no redirect
//        {"path": "/x"}                     redirects to another path
//        {"params": {name: value}, "drop": [name]}   changes the redirect's
//                                           query (code, state, iss)
//     "token": [answer, ...]                the next /token answers, in order:
//        {"kind": "ok", "expiresIn": s | null, "refresh": false}
//        {"kind": "invalid_grant" | "invalid_client" | "server_error" | "redirect"}
//        {"kind": "stall", "ms": 60000}    answers ok after the stall
//     "lateAuth": true | false              see /mcp above
//     "needScope": {tool: scope}            see /mcp above
//     "grantScope": scope | null            codes grant this scope whatever
//                                           was asked (null: what was asked,
//                                           else the stand-in's one scope)
//     "rotate": true | false                a refresh token works once: the
//                                           refresh that uses it retires it
//     "dropSessions": true                  forgets every MCP session
//     "staleSessions": true | false         unknown ids answer 400 instead of 404
//     "routes": {path: answer | null}       fixed answers for any path (after
//        it is logged), in place of what it serves; null drops one:
//        {"status": 200, "body": text | JSON, "headers": {name: value |
//         [values]}, "hold": true}   (a header list sends one line each;
//        a held answer waits for "release")
//     "release": true                       sends every held answer
//   POST /__reset     back to the start: mode none, no tokens, no sessions,
//                     no requests
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import http from 'node:http';

import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import {
  CallToolRequestSchema,
  isInitializeRequest,
  ListToolsRequestSchema,
} from '@modelcontextprotocol/sdk/types.js';

const SCOPE = 'mcp:tools';
let origin = '';
let state = freshState();

function freshState() {
  return {
    requests: [],
    mode: 'none',
    bearer: '',
    clients: new Map(), // clientId -> secret
    accessTokens: new Map(), // token -> {clientId, expiresAt (ms) | null, scope}
    refreshTokens: new Map(), // token -> {clientId, scope}
    codes: new Map(), // code -> {clientId, challenge | undefined}
    redirects: new Map(), // clientId -> registered redirect URIs
    metadata: {},
    register: { secret: undefined, method: true },
    authorizeAnswers: [],
    tokenAnswers: [],
    sessions: new Map(), // id -> transport
    dropped: new Set(),
    stale: false,
    routes: new Map(), // path -> fixed answer
    held: [], // replies of held answers, waiting for "release"
    lateAuth: false,
    needScope: {}, // tool -> the scope its calls need
    grantScope: null,
    rotate: false,
  };
}

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function formPairs(req, body) {
  if (!(req.headers['content-type'] ?? '').startsWith('application/x-www-form-urlencoded')) {
    return null;
  }
  return [...new URLSearchParams(body).entries()];
}

const token = () => randomBytes(18).toString('base64url');

function issue(clientId, { expiresIn = 3600, refresh = true, scope = SCOPE } = {}) {
  const access = token();
  state.accessTokens.set(access, {
    clientId,
    expiresAt: expiresIn === null ? null : Date.now() + expiresIn * 1000,
    scope,
  });
  const answer = { access_token: access, token_type: 'Bearer', scope };
  if (expiresIn !== null) answer.expires_in = expiresIn;
  if (refresh) {
    answer.refresh_token = token();
    state.refreshTokens.set(answer.refresh_token, { clientId, scope });
  }
  return answer;
}

// ---- /token -----------------------------------------------------------------

function clientOf(req, form) {
  const basic = /^Basic (.+)$/.exec(req.headers.authorization ?? '');
  if (basic) {
    const text = Buffer.from(basic[1], 'base64').toString('utf8');
    const colon = text.indexOf(':');
    return { id: text.slice(0, colon), secret: text.slice(colon + 1), via: 'basic' };
  }
  return { id: form.get('client_id'), secret: form.get('client_secret'), via: 'form' };
}

const oauthError = (res, status, error, description) =>
  send(res, status, { error, error_description: description });

function grant(req, res, form, scripted) {
  const client = clientOf(req, form);
  if (!client.id) return oauthError(res, 401, 'invalid_client', 'client_id missing');
  const secret = state.clients.get(client.id);
  if (secret !== undefined && client.secret !== secret) {
    return oauthError(res, 401, 'invalid_client', 'client authentication failed');
  }
  const options = {};
  if (scripted && 'expiresIn' in scripted) options.expiresIn = scripted.expiresIn;
  if (scripted && scripted.refresh === false) options.refresh = false;
  const type = form.get('grant_type');
  if (type === 'refresh_token') {
    const known = state.refreshTokens.get(form.get('refresh_token') ?? '');
    if (!known || known.clientId !== client.id) {
      return oauthError(res, 400, 'invalid_grant', 'unknown refresh token');
    }
    if (state.rotate) state.refreshTokens.delete(form.get('refresh_token'));
    return send(res, 200, issue(client.id, { scope: known.scope, ...options }));
  }
  if (type === 'authorization_code') {
    const code = form.get('code') ?? '';
    const known = state.codes.get(code);
    if (!known || known.clientId !== client.id) {
      return oauthError(res, 400, 'invalid_grant', 'unknown code');
    }
    if (known.challenge !== undefined) {
      const verifier = form.get('code_verifier') ?? '';
      const digest = createHash('sha256').update(verifier).digest('base64url');
      if (digest !== known.challenge || known.redirectUri !== form.get('redirect_uri')) {
        return oauthError(res, 400, 'invalid_grant', 'code verifier or redirect mismatch');
      }
    }
    state.codes.delete(code);
    return send(res, 200, issue(client.id, { scope: known.scope ?? SCOPE, ...options }));
  }
  return oauthError(res, 400, 'unsupported_grant_type', `grant ${type}`);
}

function tokenEndpoint(req, res, body) {
  const form = new URLSearchParams(body);
  const scripted = state.tokenAnswers.shift();
  switch (scripted?.kind) {
    case 'invalid_grant':
      return oauthError(res, 400, 'invalid_grant', 'refresh token revoked');
    case 'invalid_client':
      return oauthError(res, 401, 'invalid_client', 'client unknown');
    case 'server_error':
      return send(res, 500, 'token service failed', { 'Content-Type': 'text/plain' });
    case 'redirect':
      return send(res, 307, '', { Location: `${origin}/token-moved` });
    case 'stall': {
      const timer = setTimeout(() => grant(req, res, form, scripted), scripted.ms ?? 60000);
      res.on('close', () => clearTimeout(timer));
      return;
    }
    default:
      return grant(req, res, form, scripted);
  }
}

// ---- /mcp -------------------------------------------------------------------

function makeServer() {
  const server = new Server(
    { name: 'mcp-oauth-stand-in', version: '1.0.0' },
    { capabilities: { tools: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      {
        name: 'echo',
        description: 'Answers the message',
        inputSchema: {
          type: 'object',
          properties: { message: { type: 'string' } },
          required: ['message'],
        },
      },
      {
        name: 'slow',
        description: 'Answers after ms milliseconds',
        inputSchema: { type: 'object', properties: { ms: { type: 'number' } } },
      },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const args = request.params.arguments ?? {};
    if (request.params.name === 'echo') {
      return { content: [{ type: 'text', text: `Echo: ${args.message}` }] };
    }
    if (request.params.name === 'slow') {
      await new Promise((resolve) => setTimeout(resolve, Number(args.ms ?? 0)));
      return { content: [{ type: 'text', text: `slow ${args.ms ?? 0}` }] };
    }
    return { content: [{ type: 'text', text: `unknown tool ${request.params.name}` }], isError: true };
  });
  return server;
}

// The unexpired token of the request as issued here, if any.
function tokenOf(req) {
  const given = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
  const known = given === undefined ? undefined : state.accessTokens.get(given);
  return known !== undefined && (known.expiresAt === null || known.expiresAt > Date.now())
    ? known
    : undefined;
}

function authorised(req, message) {
  if (state.mode === 'bearer') {
    return /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1] === state.bearer;
  }
  if (state.mode !== 'oauth') return true;
  const opening = message?.method === 'initialize' || message?.method?.startsWith('notifications/');
  return (state.lateAuth && opening) || tokenOf(req) !== undefined;
}

// The scope a tool call needs and the token lacks, if any.
function missingScope(req, message) {
  if (state.mode !== 'oauth' || message?.method !== 'tools/call') return undefined;
  const needed = state.needScope[message.params?.name];
  if (!needed) return undefined;
  const held = (tokenOf(req)?.scope ?? '').split(' ');
  return needed.split(' ').every((s) => held.includes(s)) ? undefined : needed;
}

function parsedOrUndefined(body) {
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

const rpcError = (code, message) => ({ jsonrpc: '2.0', error: { code, message }, id: null });

async function mcpEndpoint(req, res, body) {
  const message = req.method === 'POST' ? parsedOrUndefined(body) : undefined;
  const metadataUrl = `${origin}/.well-known/oauth-protected-resource/mcp`;
  if (!authorised(req, message)) {
    const challenge = state.mode === 'oauth'
      ? `Bearer resource_metadata="${metadataUrl}", scope="${SCOPE}"`
      : 'Bearer';
    return send(res, 401, rpcError(-32001, 'Unauthorized'), { 'WWW-Authenticate': challenge });
  }
  const missing = missingScope(req, message);
  if (missing) {
    const challenge = `Bearer error="insufficient_scope", scope="${missing}", resource_metadata="${metadataUrl}"`;
    return send(res, 403, rpcError(-32001, 'Forbidden'), { 'WWW-Authenticate': challenge });
  }
  let parsed;
  if (req.method === 'POST') {
    try {
      parsed = JSON.parse(body);
    } catch {
      return send(res, 400, rpcError(-32700, 'Parse error'));
    }
  }
  const id = req.headers['mcp-session-id'];
  if (id !== undefined) {
    const transport = state.sessions.get(id);
    if (transport) return transport.handleRequest(req, res, parsed);
    if (state.dropped.has(id) && !state.stale) {
      return send(res, 404, rpcError(-32001, 'Session not found'));
    }
    return send(res, 400, rpcError(-32000, 'Bad Request: No valid session ID provided'));
  }
  if (req.method !== 'POST' || !isInitializeRequest(parsed)) {
    return send(res, 400, rpcError(-32000, 'Bad Request: No valid session ID provided'));
  }
  const sessions = state.sessions;
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    onsessioninitialized: (sessionId) => sessions.set(sessionId, transport),
  });
  await makeServer().connect(transport);
  return transport.handleRequest(req, res, parsed);
}

function dropSessions() {
  for (const [id, transport] of state.sessions) {
    state.dropped.add(id);
    transport.close().catch(() => {});
  }
  state.sessions.clear();
}

// ---- Control and routing ----------------------------------------------------

function control(req, res, body) {
  let c;
  try {
    c = JSON.parse(body || '{}');
  } catch (e) {
    return send(res, 400, { message: `bad control: ${e.message}` });
  }
  const answer = { ok: true };
  if (c.mode) state.mode = c.mode;
  if (typeof c.bearer === 'string') state.bearer = c.bearer;
  if (c.client) {
    state.clients.set(c.client.clientId, c.client.clientSecret);
    if (c.client.redirectUris) state.redirects.set(c.client.clientId, c.client.redirectUris);
  }
  if (c.code) state.codes.set(c.code.code, { clientId: c.code.clientId });
  if (c.metadata) Object.assign(state.metadata, c.metadata);
  if (c.register) Object.assign(state.register, c.register);
  if (Array.isArray(c.authorize)) state.authorizeAnswers.push(...c.authorize);
  if (Array.isArray(c.token)) state.tokenAnswers.push(...c.token);
  if (typeof c.lateAuth === 'boolean') state.lateAuth = c.lateAuth;
  if (c.needScope) Object.assign(state.needScope, c.needScope);
  if (c.grantScope !== undefined) state.grantScope = c.grantScope;
  if (typeof c.rotate === 'boolean') state.rotate = c.rotate;
  if (c.dropSessions) dropSessions();
  if (typeof c.staleSessions === 'boolean') state.stale = c.staleSessions;
  if (c.routes) {
    for (const [path, answer] of Object.entries(c.routes)) {
      if (answer === null) state.routes.delete(path);
      else state.routes.set(path, answer);
    }
  }
  if (c.release) {
    const waiting = state.held;
    state.held = [];
    for (const reply of waiting) reply();
  }
  if (c.mint) Object.assign(answer, issue(c.mint.clientId, c.mint));
  return send(res, 200, answer);
}

function metadata(res, path) {
  if (path === '/.well-known/oauth-protected-resource/mcp') {
    return send(res, 200, {
      resource: `${origin}/mcp`,
      authorization_servers: [origin],
      scopes_supported: [SCOPE],
    });
  }
  const document = {
    issuer: origin,
    authorization_endpoint: `${origin}/authorize`,
    token_endpoint: `${origin}/token`,
    code_challenge_methods_supported: ['S256'],
  };
  for (const [name, value] of Object.entries(state.metadata)) {
    if (value === null) delete document[name];
    else document[name] = value;
  }
  return send(res, 200, document);
}

// ---- /register and /authorize -----------------------------------------------

function register(res, body) {
  let asked;
  try {
    asked = JSON.parse(body);
  } catch {
    return oauthError(res, 400, 'invalid_client_metadata', 'body is not JSON');
  }
  const method = asked.token_endpoint_auth_method ?? 'client_secret_basic';
  const withSecret = state.register.secret ?? method !== 'none';
  const clientId = `client-${token()}`;
  const answer = { client_id: clientId, redirect_uris: asked.redirect_uris ?? [] };
  if (withSecret) answer.client_secret = token();
  if (state.register.method) answer.token_endpoint_auth_method = method;
  state.clients.set(clientId, answer.client_secret);
  state.redirects.set(clientId, answer.redirect_uris);
  return send(res, 201, answer);
}

function authorize(res, url) {
  const q = url.searchParams;
  const refuse = (description) => oauthError(res, 400, 'invalid_request', description);
  if (q.get('response_type') !== 'code') return refuse('response_type');
  const clientId = q.get('client_id') ?? '';
  const redirectUri = q.get('redirect_uri') ?? '';
  const registered = state.redirects.get(clientId);
  if (!registered) return refuse('unknown client');
  if (!registered.includes(redirectUri)) return refuse('redirect_uri not registered');
  if (!q.get('state')) return refuse('state');
  if (q.get('code_challenge_method') !== 'S256') return refuse('code_challenge_method');
  if (!/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? '')) return refuse('code_challenge');
  if (!q.get('resource')) return refuse('resource');

  const scripted = state.authorizeAnswers.shift() ?? {};
  if (scripted.page) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    return res.end('<!doctype html><title>Sign in</title><p>Waiting for the test</p>');
  }
  const code = token();
  state.codes.set(code, {
    clientId,
    challenge: q.get('code_challenge'),
    redirectUri,
    scope: state.grantScope ?? q.get('scope') ?? undefined,
  });
  const target = new URL(redirectUri);
  if (scripted.path) target.pathname = scripted.path;
  const params = { code, state: q.get('state'), iss: origin, ...(scripted.params ?? {}) };
  for (const name of scripted.drop ?? []) delete params[name];
  for (const [name, value] of Object.entries(params)) target.searchParams.append(name, value);
  res.writeHead(302, { Location: target.href, 'Content-Length': 0 });
  return res.end();
}

function fixedAnswer(res, answer) {
  const reply = () => {
    const body = answer.body ?? '';
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(answer.status ?? 200, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(text),
      ...(answer.headers ?? {}),
    });
    res.end(text);
  };
  if (!answer.hold) return reply();
  state.held.push(reply);
  res.on('close', () => {
    state.held = state.held.filter((r) => r !== reply);
  });
}

async function handle(req, res) {
  const url = new URL(req.url, origin);
  const body = await readBody(req);
  if (url.pathname === '/__requests') return send(res, 200, state.requests);
  if (url.pathname === '/__reset' && req.method === 'POST') {
    for (const reply of state.held) reply();
    dropSessions();
    state = freshState();
    return send(res, 200, { ok: true });
  }
  if (url.pathname === '/__control' && req.method === 'POST') return control(req, res, body);

  state.requests.push({
    host: req.headers.host,
    method: req.method,
    path: url.pathname,
    query: url.search.slice(1),
    headers: req.headers,
    body,
    form: formPairs(req, body),
  });
  const fixed = state.routes.get(url.pathname);
  if (fixed) return fixedAnswer(res, fixed);
  if (url.pathname === '/mcp') return mcpEndpoint(req, res, body);
  if (url.pathname === '/revoke' && req.method === 'POST') return send(res, 200, {});
  if (url.pathname === '/token' && req.method === 'POST') return tokenEndpoint(req, res, body);
  if (url.pathname === '/register' && req.method === 'POST') return register(res, body);
  if (url.pathname === '/authorize' && req.method === 'GET') return authorize(res, url);
  if (url.pathname.startsWith('/.well-known/oauth-')) return metadata(res, url.pathname);
  return send(res, 404, { message: 'Not found' });
}

function argPort() {
  const i = process.argv.indexOf('--port');
  return i > 0 ? Number(process.argv[i + 1]) : 0;
}

const server = http.createServer((req, res) => {
  handle(req, res).catch((e) => {
    if (!res.headersSent) send(res, 500, { message: String(e?.message ?? e) });
  });
});
server.listen(argPort(), '127.0.0.1', () => {
  origin = `http://127.0.0.1:${server.address().port}`;
  // The same routes on 127.0.0.2, a loopback address that is not "this
  // machine" to the sign-in: a request that reaches it is in the log.
  const other = http.createServer((req, res) => {
    handle(req, res).catch(() => res.destroy());
  });
  other.listen(server.address().port, '127.0.0.2', () => {
    process.stdout.write(JSON.stringify({ origin }) + '\n');
  });
  other.on('error', () => process.stdout.write(JSON.stringify({ origin }) + '\n'));
});

for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
if (process.argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}
