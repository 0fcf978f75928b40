// A page that opens signed in: the state record seeded on the workspace
// with the user and the session (without its token), and a secure store
// holding the token object for the account. The store is the test's, so it
// can be read before and after the page changes it.
import type { FakePage, Handler, PageOptions } from "./harness";

export const USER = {
  id: "u-1",
  email: "ada@example.test",
  login: "ada",
  name: "Ada Lovelace",
  fullName: "Ada Lovelace",
  preferredName: "",
  provider: "email",
};

export interface Token {
  access_token: string;
  refreshable: boolean;
  expires_at: number; // seconds
}

export const tokenUntil = (access: string, expiresAtMs: number): Token => ({
  access_token: access,
  refreshable: true,
  expires_at: Math.floor(expiresAtMs / 1000),
});

export type SecretStore = Map<string, string>;
export const SESSION_KEY = `${USER.id}\nauth.session`;

export function signedIn(
  token: Token,
  handlers: Record<string, Handler> = {},
  extra: PageOptions = {},
): { options: PageOptions; secrets: SecretStore } {
  const secrets: SecretStore = new Map([[SESSION_KEY, JSON.stringify(token)]]);
  const key = (args: Record<string, unknown>) => `${String(args.account ?? "")}\n${String(args.key)}`;
  return {
    secrets,
    options: {
      ...extra,
      state: {
        step: "workspace",
        user: USER,
        authSession: {
          provider: "email",
          authenticatedAt: token.expires_at * 1000 - 3_600_000,
          rawProfile: null,
          expiresAt: token.expires_at * 1000,
          refreshable: token.refreshable,
          tokenStored: true,
        },
      },
      handlers: {
        desktop_settings_get: () => ({}),
        auth_profile_get: () => ({ ...USER }),
        secure_store_get: (args) => secrets.get(key(args)) ?? null,
        secure_store_set: (args) => {
          const payload = args.payload as Record<string, unknown>;
          secrets.set(key(payload), String(payload.value));
          return null;
        },
        secure_store_delete: (args) => {
          secrets.delete(key(args));
          return null;
        },
        ...handlers,
      },
    },
  };
}

// The account API calls the page made: [method, path, body, access token].
export const accountCalls = (p: FakePage) =>
  p.callsOf("account_api_request").map((c) => {
    const payload = c.args.payload as { method: string; path: string; body?: unknown; token: { access_token?: string } };
    return [payload.method, payload.path, payload.body ?? null, payload.token.access_token] as const;
  });

export const storedState = (p: FakePage) => p.page.evaluate(() => localStorage.getItem("zendrik_desktop_state"));

export const step = (p: FakePage) => p.page.locator(".app-step").getAttribute("data-step");

// A promise the test settles when it chooses.
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
