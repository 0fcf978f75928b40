// The OAuth side of the Zendrik ID stand-in: authorization with PKCE (S256),
// the code and refresh-token grants, user info and the account documents,
// and Zendrik ID's Yandex route. State lives in memory; `reset()` forgets it.
//
// Modes set through `control({mode})` shape the authorization answer:
//   "normal"          302 to redirect_uri?code=…&state=…
//   "deny"            302 to redirect_uri?error=access_denied&error_description=…&state=…
//   "error-no-state"  302 to redirect_uri?error=access_denied (no state)
//   "wrong-state"     302 to redirect_uri?code=…&state=<another>
//   "no-code"         302 to redirect_uri?state=…
//   "hold"            200 with a page and no redirect: the sign-in keeps waiting
// and `control({refresh})` the refresh-token grant:
//   "rotate" (default) a new refresh token, the old one revoked
//   "omit"             no refresh_token in the answer
//   "invalid_request"  400 {"error":"invalid_request"}
// `clientSecret` (a text, or null) is then required of the code grant;
// `refreshTokens` adds known refresh tokens; `revoke` revokes one.
import { createHash, randomBytes } from 'node:crypto';

const b64url = (buffer) => Buffer.from(buffer).toString('base64url');

export class OAuthProvider {
  constructor(clientId) {
    this.clientId = clientId;
    this.reset();
  }

  reset() {
    this.mode = 'normal';
    this.refreshMode = 'rotate';
    this.clientSecret = null;
    this.codes = new Map(); // code -> {challenge, clientId, redirectUri}
    this.accessTokens = new Set();
    this.refreshTokens = new Set();
    this.pkceVerified = 0;
    this.codesIssued = 0;
  }

  control(c) {
    if (c.mode) this.mode = c.mode;
    if (c.refresh) this.refreshMode = c.refresh;
    if ('clientSecret' in c) this.clientSecret = c.clientSecret;
    for (const t of c.refreshTokens ?? []) this.refreshTokens.add(t);
    if (c.revoke) this.refreshTokens.delete(c.revoke);
  }

  record() {
    return {
      mode: this.mode,
      pkceVerified: this.pkceVerified,
      codesIssued: this.codesIssued,
      refreshTokens: [...this.refreshTokens],
    };
  }

  // An access token shaped like a JWT: {sub, exp, tenant_key, space_slug}.
  accessToken() {
    const header = b64url(JSON.stringify({ alg: 'none', typ: 'JWT' }));
    const claims = b64url(JSON.stringify({
      sub: 'user-1',
      exp: Math.floor(Date.now() / 1000) + 3600,
      tenant_key: 'tenant-1',
      space_slug: 'main',
      jti: randomBytes(6).toString('hex'),
    }));
    const token = `${header}.${claims}.stand-in`;
    this.accessTokens.add(token);
    return token;
  }

  refreshToken() {
    const token = `rt-${randomBytes(12).toString('hex')}`;
    this.refreshTokens.add(token);
    return token;
  }

  // True when the request was one of the provider's routes (answered).
  handle(method, url, body, headers, res, send) {
    const json = (status, value) => send(res, status, JSON.stringify(value));
    const redirect = (location) => {
      res.writeHead(302, { Location: location, 'Content-Length': 0 });
      res.end();
    };
    const path = url.pathname;
    if (method === 'GET' && path === '/oauth/authorize') {
      this.authorize(url.searchParams, json, redirect, res, send);
      return true;
    }
    if (method === 'POST' && path === '/oauth/token') {
      this.token(new URLSearchParams(body), json);
      return true;
    }
    if (method === 'GET' && path === '/api/id/auth/oauth/yandex/redirect') {
      const next = url.searchParams.get('next') ?? '';
      if (!next.startsWith('/')) return json(400, { error: 'invalid_request' }), true;
      redirect(new URL(next, url.origin).href);
      return true;
    }
    const bearer = (headers.authorization ?? '').replace(/^Bearer /, '');
    const known = this.accessTokens.has(bearer);
    if (method === 'GET' && path === '/oauth/userinfo') {
      if (!known) json(401, { error: 'invalid_token', error_description: 'Bearer token required' });
      else json(200, { sub: 'user-1', email: 'ada@example.test', name: 'Ada Lovelace', preferred_username: 'ada' });
      return true;
    }
    if (method === 'GET' && path === '/api/id/auth/me') {
      if (!known) json(401, { message: 'unauthorized' });
      else json(200, { id: 'user-1', email: 'ada@example.test', name: 'Ada Lovelace', username: 'ada', organization_id: 'org-1' });
      return true;
    }
    if (method === 'GET' && path === '/api/id/auth/spaces') {
      if (!known) json(401, { message: 'unauthorized' });
      else json(200, { spaces: [{ slug: 'main', name: 'Main space' }] });
      return true;
    }
    return false;
  }

  authorize(q, json, redirect, res, send) {
    const redirectUri = q.get('redirect_uri') ?? '';
    if (q.get('client_id') !== this.clientId()) return json(400, { error: 'invalid_client' });
    if (q.get('response_type') !== 'code') return json(400, { error: 'unsupported_response_type' });
    if (q.get('code_challenge_method') !== 'S256' || !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? ''))
      return json(400, { error: 'invalid_request', error_description: 'S256 PKCE required' });
    if (!/^(http:\/\/127\.0\.0\.1:\d+\/|zendrik-desktop:\/\/|zendrik-kavorent:\/\/)/.test(redirectUri))
      return json(400, { error: 'invalid_request', error_description: 'redirect_uri not allowed' });
    const state = q.get('state') ?? '';
    const back = new URL(redirectUri);
    const code = randomBytes(16).toString('base64url');
    this.codes.set(code, { challenge: q.get('code_challenge'), clientId: q.get('client_id'), redirectUri });
    this.codesIssued += 1;
    switch (this.mode) {
      case 'hold':
        return send(res, 200, '<!doctype html><p>Signing in…</p>', 'text/html; charset=utf-8');
      case 'deny':
        back.searchParams.set('error', 'access_denied');
        back.searchParams.set('error_description', 'The user said no');
        back.searchParams.set('state', state);
        break;
      case 'error-no-state':
        back.searchParams.set('error', 'access_denied');
        break;
      case 'wrong-state':
        back.searchParams.set('code', code);
        back.searchParams.set('state', 'not-the-state');
        break;
      case 'no-code':
        back.searchParams.set('state', state);
        break;
      default:
        back.searchParams.set('code', code);
        back.searchParams.set('state', state);
    }
    return redirect(back.href);
  }

  token(form, json) {
    const grant = form.get('grant_type');
    if (grant === 'authorization_code') {
      const issued = this.codes.get(form.get('code') ?? '');
      this.codes.delete(form.get('code') ?? ''); // single use
      if (!issued) return json(400, { error: 'invalid_grant', error_description: 'unknown or used code' });
      if (form.get('client_id') !== issued.clientId || form.get('redirect_uri') !== issued.redirectUri)
        return json(400, { error: 'invalid_grant', error_description: 'client or redirect differs' });
      const challenge = createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url');
      if (challenge !== issued.challenge)
        return json(400, { error: 'invalid_grant', error_description: 'PKCE verification failed' });
      if (this.clientSecret !== null && form.get('client_secret') !== this.clientSecret)
        return json(401, { error: 'invalid_client' });
      this.pkceVerified += 1;
      return json(200, {
        access_token: this.accessToken(),
        token_type: 'bearer',
        expires_in: 3600,
        refresh_token: this.refreshToken(),
      });
    }
    if (grant === 'refresh_token') {
      if (this.refreshMode === 'invalid_request') return json(400, { error: 'invalid_request' });
      const presented = form.get('refresh_token') ?? '';
      if (!this.refreshTokens.has(presented))
        return json(400, { error: 'invalid_grant', error_description: 'refresh token revoked' });
      const answer = { access_token: this.accessToken(), token_type: 'bearer', expires_in: 3600 };
      if (this.refreshMode === 'rotate') {
        this.refreshTokens.delete(presented);
        answer.refresh_token = this.refreshToken();
      }
      return json(200, answer);
    }
    return json(400, { error: 'unsupported_grant_type' });
  }
}
