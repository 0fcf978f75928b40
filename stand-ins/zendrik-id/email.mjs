// The e-mail side of the Zendrik ID stand-in, under /api/id/auth: sign-in
// with a code from the outbox (and a second factor for marked users), the
// cookie refresh of e-mail sessions, registration with legal consents, the
// nine account API routes, and a Yandex-style user-info route. State lives
// in memory; `reset()` forgets it. Access tokens are issued by the OAuth
// provider (oauth.mjs), so the user info, account profile and spaces accept
// them too.
//
// `control(c)` (POST /__email) takes:
//   "confirm": how a successful confirmation (or registration) answers:
//     "normal"       Set-Cookie zendrik_refresh=<a>; Path=/; HttpOnly and a
//                    different body refresh_token <b> (the cookie must win)
//     "two-cookies"  two zendrik_refresh cookies <a>, then <b> (the last wins)
//     "body-only"    no cookie; body refresh_token <b>
//     "cookie-blank" a cookie whose value holds a blank, and body <b>
//     "cookie-case"  a cookie named Zendrik_Refresh, and body <b>
//     "no-refresh"   no cookie and no body refresh_token
//     "428-no-key"   428 {"message": …} (no require_mfa, no error)
//     "error-number" 401 {"error": 42}
//     "error-empty"  401 {"error": ""}
//   "account": how the nine account routes answer an authorised call:
//     "normal", "401-json" (401 {"error":"session expired"}), "401-null-message"
//     (401 {"message":null,"error":…}), "text" (200 text/plain), "html"
//     (502 text/html), "empty" (200, no body)
//   "mfa": {"email", "code"} marks a user for a second factor.
//   "expiresIn": the seconds of expires_in in the answers that start a
//                session (sign-in and registration; 900 until set). A
//                refresh keeps answering 900, so a client that refreshes
//                ahead of expiry does so once.
// GET /__outbox?to=<address> gives {"codes": [{purpose, code}, …]}, oldest
// first; GET /__email (and POST, after the control) the record {issued:
// [{cookie, body}], registered, refreshTokens, confirm, account, expiresIn}.
import { randomBytes, randomInt } from 'node:crypto';

const LEGAL_KEYS = {
  terms_accepted: 'boolean',
  terms_version: 'string',
  terms_hash: 'string',
  terms_pdf_hash: 'string',
  profile_consent: 'boolean',
  consent_version: 'string',
  consent_hash: 'string',
  consent_pdf_hash: 'string',
};

const ACCOUNT_ROUTES = [
  ['GET', /^oauth\/providers$/, () => ({ providers: [{ provider: 'yandex', linked: false }] })],
  ['GET', /^security\/activity$/, () => ({ sessions: [{ id: 'session-1', current: true }] })],
  ['PUT', /^profile$/, (body) => ({ ok: true, profile: body })],
  ['PUT', /^password$/, () => ({ ok: true })],
  ['POST', /^me\/delete$/, (body) => ({ ok: true, received: body })],
  ['POST', /^me\/delete\/code$/, () => ({ message: 'Код отправлен' })],
  ['POST', /^sessions\/revoke-others$/, () => ({ revoked: 1 })],
  ['POST', /^password\/reset\/request$/, () => ({ message: 'Письмо отправлено' })],
  ['DELETE', /^sessions\/([A-Za-z0-9_-]+)$/, (body, id) => ({ ok: true, id })],
];

const sixDigits = () => String(randomInt(0, 1000000)).padStart(6, '0');
const token = (prefix) => `${prefix}-${randomBytes(12).toString('hex')}`;

export class EmailService {
  constructor(provider) {
    this.provider = provider;
    this.reset();
  }

  reset() {
    this.accounts = new Map([
      ['ada@example.test', { fullName: 'Ada Lovelace', username: 'ada', id: 'user-ada' }],
    ]);
    this.mfa = new Map(); // email -> second-factor code
    this.loginCodes = new Map(); // email -> code
    this.registerCodes = new Map(); // email -> code
    this.verifications = new Map(); // email_verification_token -> email
    this.refreshTokens = new Map(); // refresh token -> email
    this.outbox = new Map(); // address -> [{purpose, code}]
    this.issued = [];
    this.registered = [];
    this.confirmMode = 'normal';
    this.accountMode = 'normal';
    this.expiresIn = 900;
  }

  control(c) {
    if (c.confirm) this.confirmMode = c.confirm;
    if (c.account) this.accountMode = c.account;
    if (c.mfa) this.mfa.set(c.mfa.email, c.mfa.code);
    if (Number.isInteger(c.expiresIn) && c.expiresIn >= 0) this.expiresIn = c.expiresIn;
  }

  record() {
    return {
      issued: this.issued,
      registered: this.registered,
      refreshTokens: [...this.refreshTokens.keys()],
      confirm: this.confirmMode,
      account: this.accountMode,
      expiresIn: this.expiresIn,
    };
  }

  mail(to, purpose) {
    const code = sixDigits();
    if (!this.outbox.has(to)) this.outbox.set(to, []);
    this.outbox.get(to).push({ purpose, code });
    return code;
  }

  // The control routes (not recorded as requests): true when answered.
  handleControl(method, url, body, res, send) {
    if (url.pathname === '/__outbox' && method === 'GET') {
      send(res, 200, JSON.stringify({ codes: this.outbox.get(url.searchParams.get('to') ?? '') ?? [] }));
      return true;
    }
    if (url.pathname === '/__email') {
      if (method === 'POST') this.control(JSON.parse(body || '{}'));
      send(res, 200, JSON.stringify({ ok: true, ...this.record() }));
      return true;
    }
    return false;
  }

  // True when the request was one of these routes (answered).
  handle(method, url, body, headers, res, send) {
    const json = (status, value, extra = {}) => {
      res.writeHead(status, { 'Content-Type': 'application/json', ...extra });
      res.end(JSON.stringify(value));
    };
    const path = url.pathname;
    if (method === 'GET' && path === '/yandex/info') {
      const auth = headers.authorization ?? '';
      if (!/^OAuth \S+$/.test(auth)) json(401, { error: 'invalid_token', error_description: 'OAuth token required' });
      else json(200, { id: '1000', login: 'ada.yandex', default_email: 'ada@yandex.test', display_name: 'Ada Y', real_name: 'Ada Lovelace' });
      return true;
    }
    if (!path.startsWith('/api/id/auth/')) return false;
    const route = path.slice('/api/id/auth/'.length);
    let parsed;
    try {
      parsed = body === '' ? undefined : JSON.parse(body);
    } catch {
      parsed = undefined;
    }
    if (method === 'POST') {
      switch (route) {
        case 'email-login/request': return this.loginRequest(parsed, json), true;
        case 'email-login/confirm': return this.loginConfirm(parsed, json, res), true;
        case 'refresh': return this.refresh(body, headers, json, res), true;
        case 'register/email/request': return this.registerRequest(parsed, json), true;
        case 'register/email/confirm': return this.registerConfirm(parsed, json), true;
        case 'register': return this.register(parsed, json, res), true;
        default:
      }
    }
    return this.account(method, route, parsed, headers, json, res, send);
  }

  loginRequest(p, json) {
    if (typeof p?.identifier !== 'string' || p.identifier.trim() === '')
      return json(400, { error: 'identifier required' });
    this.loginCodes.set(p.identifier, this.mail(p.identifier, 'login'));
    return json(200, { message: 'Код отправлен', ttl: 600 });
  }

  loginConfirm(p, json, res) {
    const mode = this.confirmMode;
    if (mode === '428-no-key') return json(428, { message: 'second step' });
    if (mode === 'error-number') return json(401, { error: 42 });
    if (mode === 'error-empty') return json(401, { error: '' });
    const email = p?.identifier;
    if (typeof email !== 'string' || typeof p?.code !== 'string' || this.loginCodes.get(email) !== p.code)
      return json(401, { error: 'Неверный код' });
    const account = this.accounts.get(email);
    if (!account) return json(401, { error: 'Аккаунт не найден' });
    const second = this.mfa.get(email);
    if (second !== undefined) {
      if (!('mfa_code' in p)) return json(428, { require_mfa: true });
      if (p.mfa_code !== second) return json(401, { error: 'Неверный код второго фактора' });
    }
    this.loginCodes.delete(email);
    return this.session(email, second !== undefined, json, res);
  }

  // A session answer with the refresh token(s) the confirm mode asks for.
  session(email, mfaVerified, json, res) {
    const account = this.accounts.get(email);
    const cookieToken = token('zr');
    const bodyToken = token('zb');
    const cookies = [];
    const answer = {
      access_token: this.provider.accessToken(),
      session_id: token('session'),
      mfa_verified: mfaVerified,
      expires_in: this.expiresIn,
      token_type: 'Bearer',
      user: { id: account.id, email, full_name: account.fullName, username: account.username },
    };
    const remember = (t) => this.refreshTokens.set(t, email);
    switch (this.confirmMode) {
      case 'two-cookies': {
        const first = token('zr');
        remember(first);
        remember(cookieToken);
        cookies.push(`zendrik_refresh=${first}; Path=/`, `zendrik_refresh=${cookieToken}; Path=/; HttpOnly`);
        break;
      }
      case 'body-only':
        answer.refresh_token = bodyToken;
        break;
      case 'cookie-blank':
        cookies.push(`zendrik_refresh=${cookieToken} x; Path=/; HttpOnly`);
        answer.refresh_token = bodyToken;
        break;
      case 'cookie-case':
        cookies.push(`Zendrik_Refresh=${cookieToken}; Path=/; HttpOnly`);
        answer.refresh_token = bodyToken;
        break;
      case 'no-refresh':
        break;
      default:
        remember(cookieToken);
        cookies.push(`zendrik_refresh=${cookieToken}; Path=/; HttpOnly`);
        answer.refresh_token = bodyToken;
    }
    if (answer.refresh_token) remember(answer.refresh_token);
    this.issued.push({
      cookie: cookies.length ? cookieToken : null,
      body: answer.refresh_token ?? null,
    });
    return json(200, answer, cookies.length ? { 'Set-Cookie': cookies } : {});
  }

  refresh(body, headers, json, res) {
    const cookie = (headers.cookie ?? '').split(';').map((s) => s.trim())
      .find((s) => s.startsWith('zendrik_refresh='));
    if (!cookie) return json(401, { error: 'refresh cookie отсутствует' });
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = null;
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed) || Object.keys(parsed).length)
      return json(400, { error: 'the body must be {}' });
    const presented = cookie.slice('zendrik_refresh='.length);
    const email = this.refreshTokens.get(presented);
    if (email === undefined) return json(401, { error: 'refresh token not found or expired' });
    this.refreshTokens.delete(presented);
    const rotated = token('zr');
    this.refreshTokens.set(rotated, email);
    this.issued.push({ cookie: rotated, body: null });
    return json(200, {
      access_token: this.provider.accessToken(),
      session_id: token('session'),
      expires_in: 900,
      token_type: 'Bearer',
    }, { 'Set-Cookie': `zendrik_refresh=${rotated}; Path=/; HttpOnly` });
  }

  registerRequest(p, json) {
    if (typeof p?.email !== 'string' || p.email.trim() === '') return json(400, { error: 'email required' });
    if (this.accounts.has(p.email)) return json(409, { error: 'Email уже зарегистрирован' });
    this.registerCodes.set(p.email, this.mail(p.email, 'register'));
    return json(200, { message: 'Код регистрации отправлен' });
  }

  registerConfirm(p, json) {
    if (typeof p?.email !== 'string' || this.registerCodes.get(p.email) !== p?.code)
      return json(400, { error: 'Неверный код' });
    this.registerCodes.delete(p.email);
    const verification = token('evt');
    this.verifications.set(verification, p.email);
    return json(200, { email_verification_token: verification, email: p.email });
  }

  register(p, json, res) {
    if (p?.mode !== 'personal') return json(400, { error: 'mode must be personal' });
    for (const key of ['email', 'password', 'full_name', 'username', 'email_verification_token'])
      if (typeof p[key] !== 'string') return json(400, { error: `${key} required` });
    const legal = p.legal;
    if (legal === null || typeof legal !== 'object') return json(400, { error: 'legal required' });
    for (const [key, type] of Object.entries(LEGAL_KEYS))
      if (typeof legal[key] !== type) return json(400, { error: `legal.${key} must be a ${type}` });
    if (legal.terms_accepted !== true) return json(400, { error: 'terms not accepted' });
    if (this.verifications.get(p.email_verification_token) !== p.email)
      return json(400, { error: 'email_verification_token invalid' });
    this.verifications.delete(p.email_verification_token);
    this.accounts.set(p.email, { fullName: p.full_name, username: p.username, id: token('user') });
    this.registered.push(p);
    return this.session(p.email, false, json, res);
  }

  account(method, route, parsed, headers, json, res, send) {
    for (const [m, pattern, answer] of ACCOUNT_ROUTES) {
      if (m !== method) continue;
      const match = pattern.exec(route);
      if (!match) continue;
      const bearer = (headers.authorization ?? '').replace(/^Bearer /, '');
      if (!this.provider.accessTokens.has(bearer)) return json(401, { error: 'unauthorized' }), true;
      switch (this.accountMode) {
        case '401-json': return json(401, { error: 'session expired' }), true;
        case '401-null-message': return json(401, { message: null, error: 'session expired' }), true;
        case 'text': return send(res, 200, 'plain answer', 'text/plain'), true;
        case 'html': return send(res, 502, '<html><body>Bad gateway</body></html>', 'text/html'), true;
        case 'empty': return send(res, 200, '', 'application/json'), true;
        default: return json(200, answer(parsed, match[1])), true;
      }
    }
    return false;
  }
}
