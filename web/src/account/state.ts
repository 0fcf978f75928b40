// The application's step and session: the one keeper of
// "zendrik_desktop_state". The stored record holds the step, the mode, the
// user and a session record WITHOUT its token: the token object (whose
// access token opens the account API) lives in the secure store under
// "auth.session" for the account, never in page storage. A missing secret
// at start leaves the user signed in with the session marked expired.
import { accountKeyOf, accountStorageKey, currentAccountKey, setSessionUser } from "../frame/account";
import { desktopBridge } from "../frame/bridge/install";
import { trackEvent } from "../frame/events";
import { invokeCommand } from "../frame/invoke";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { readJson, readText, removeKey, writeJson, writeText } from "../frame/storage/local";
import { workShellStore } from "../frame/work-shell/store";
import {
  initialStep,
  sessionRecordOf,
  setupNeeded,
  tokenExpiry,
  userRecordOf,
  type Provider,
  type Step,
  type TokenObject,
  type UserRecord,
} from "./records";

export const SESSION_SECRET = "auth.session";

// What page storage keeps of the session.
export interface StoredSession {
  provider: string;
  authenticatedAt: number;
  rawProfile: unknown;
  expiresAt: number | null;
  refreshable: boolean;
  tokenStored: boolean;
}

export interface AccountState {
  step: Step;
  mode: string;
  user: UserRecord | null;
  session: StoredSession | null;
  token: TokenObject | null; // in memory only
  expired: boolean;
  loading: boolean; // the token is being read from the secure store
}

type Listener = (state: AccountState) => void;
const listeners = new Set<Listener>();
let state: AccountState = emptyState("welcome");
// Raised by every sign-in and sign-out: work begun for an earlier session
// (a token read, a refresh) drops its result when it no longer matches.
let generation = 0;

function emptyState(step: Step): AccountState {
  return { step, mode: "normal", user: null, session: null, token: null, expired: false, loading: false };
}

function isObj(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function set(next: Partial<AccountState>, persist = true): void {
  state = { ...state, ...next };
  if (persist) {
    writeJson(STORAGE_KEYS.desktopState, {
      step: state.step,
      mode: state.mode,
      user: state.user,
      authSession: state.session,
    });
  }
  for (const listener of [...listeners]) listener(state);
}

function storedSessionOf(provider: string, token: TokenObject, rawProfile: unknown, at: number): StoredSession {
  return {
    provider,
    authenticatedAt: at,
    rawProfile,
    expiresAt: tokenExpiry(token),
    refreshable: token.refreshable === true,
    tokenStored: true,
  };
}

// Tells the frame and the secure store whose account is current.
async function adoptAccount(user: UserRecord | null): Promise<void> {
  setSessionUser(user);
  const key = accountKeyOf(user);
  try {
    await desktopBridge()?.setSecretAccount(key);
  } catch {
    // Secrets then stay with the previous account; nothing else depends on it.
  }
}

async function readToken(mine: number): Promise<void> {
  const bridge = desktopBridge();
  let token: TokenObject | null = null;
  try {
    const text = bridge ? await bridge.getSecret(SESSION_SECRET) : null;
    const parsed = typeof text === "string" ? (JSON.parse(text) as unknown) : null;
    token = isObj(parsed) ? (parsed as TokenObject) : null;
  } catch {
    token = null;
  }
  if (mine !== generation) return;
  set({ token, expired: token === null, loading: false }, false);
}

// Reads the stored record (an older record's key moved first, an inline
// token moved to the secure store) and the token. Call once at start.
export async function startAccountState(): Promise<AccountState> {
  if (readText(STORAGE_KEYS.desktopState) === null) {
    const legacy = readText(STORAGE_KEYS.legacyKavorentState);
    if (legacy !== null) writeText(STORAGE_KEYS.desktopState, legacy);
  }
  removeKey(STORAGE_KEYS.legacyKavorentState);
  const stored = readJson<unknown>(STORAGE_KEYS.desktopState, null);
  const record = isObj(stored) ? stored : {};
  const step = initialStep(record);
  const user = isObj(record.user) ? (record.user as UserRecord) : null;
  const rawSession = isObj(record.authSession) ? record.authSession : null;
  const mine = ++generation;
  if (!user || !rawSession) {
    state = { ...emptyState(step), user };
    set({});
    await adoptAccount(user);
    return state;
  }
  await adoptAccount(user);
  if (mine !== generation) return state;
  const inline = isObj(rawSession.token) ? (rawSession.token as TokenObject) : null;
  const session: StoredSession = inline
    ? storedSessionOf(String(rawSession.provider ?? ""), inline, rawSession.rawProfile ?? null, Number(rawSession.authenticatedAt) || 0)
    : {
        provider: String(rawSession.provider ?? ""),
        authenticatedAt: Number(rawSession.authenticatedAt) || 0,
        rawProfile: rawSession.rawProfile ?? null,
        expiresAt: typeof rawSession.expiresAt === "number" ? rawSession.expiresAt : null,
        refreshable: rawSession.refreshable === true,
        tokenStored: rawSession.tokenStored === true,
      };
  state = { ...emptyState(step), mode: typeof record.mode === "string" ? record.mode : "normal", user, session };
  if (inline) {
    // An earlier record kept the token in page storage: it moves to the
    // secure store, and the record is rewritten without it.
    try {
      await desktopBridge()?.setSecret(SESSION_SECRET, JSON.stringify(inline));
    } catch {
      // Kept in memory for this run; the next start asks to sign in again.
    }
    if (mine !== generation) return state;
    set({ token: inline, expired: false });
    return state;
  }
  set({ loading: true });
  await readToken(mine);
  return state;
}

async function forgetStoredToken(account: string | null): Promise<void> {
  if (!desktopBridge()) return;
  try {
    await invokeCommand("secure_store_delete", { key: SESSION_SECRET, account });
  } catch {
    // Nothing stored, or the store is gone.
  }
}

// A successful sign-in or registration: records built from the answer,
// the token into the secure store for the new account, then setup or the
// workspace.
export async function signIn(answer: unknown, method: Provider): Promise<AccountState> {
  const user = userRecordOf(answer, method);
  const now = Date.now();
  const provider = user.provider;
  const full = sessionRecordOf(answer, provider, now);
  const fromStep = state.step;
  const mine = ++generation;
  await adoptAccount(user);
  let tokenStored = false;
  if (full) {
    try {
      await desktopBridge()?.setSecret(SESSION_SECRET, JSON.stringify(full.token));
      tokenStored = true;
    } catch {
      tokenStored = false;
    }
  }
  if (mine !== generation) {
    // Signed out (or in again) while the token was being stored: the token
    // must not outlive this sign-in in the secure store.
    if (tokenStored) await forgetStoredToken(accountKeyOf(user));
    return state;
  }
  const key = currentAccountKey();
  const needed = setupNeeded(
    key,
    readJson<unknown>(STORAGE_KEYS.setup, {}),
    key === null ? null : readJson<unknown>(accountStorageKey(STORAGE_KEYS.chatSessions, key), null),
  );
  trackEvent("signed_in", { method: fromStep === "signup" ? "signup" : "signin" });
  set({
    step: needed ? "setup" : "workspace",
    mode: "normal",
    user,
    session: full ? { ...storedSessionOf(provider, full.token, full.rawProfile, now), tokenStored } : null,
    token: full ? full.token : null,
    expired: false,
    loading: false,
  });
  return state;
}

// Sign-out: pending work dropped, the sign-in forgotten natively, the
// token removed from the secure store, the records and the expired mark
// cleared, the chat view, the welcome page, and the stored record removed.
export async function signOut(): Promise<void> {
  generation += 1;
  const bridge = desktopBridge();
  try {
    await bridge?.forgetAuthSession();
  } catch {
    // The native side may already have nothing to forget.
  }
  try {
    await bridge?.deleteSecret(SESSION_SECRET);
  } catch {
    // A missing entry is already gone.
  }
  await adoptAccount(null);
  state = emptyState("welcome");
  // The next sign-in opens on the chat, not on what this one left open.
  workShellStore().setView("chat");
  for (const listener of [...listeners]) listener(state);
  removeKey(STORAGE_KEYS.desktopState);
}

// Finishing or skipping setup records the account as set up.
export function finishSetup(): void {
  const key = currentAccountKey();
  if (key !== null) {
    const record = readJson<unknown>(STORAGE_KEYS.setup, {});
    writeJson(STORAGE_KEYS.setup, { ...(isObj(record) ? record : {}), [key]: new Date().toISOString() });
  }
  set({ step: "workspace" });
}

export function goToStep(step: Step): void {
  set({ step });
}

// Once per (provider, token) pair: the provider's profile merged into the
// user record (its raw form into the session). Failures change nothing. A
// profile that changes the account key moves the token to the new account.
const profilesAsked = new Set<string>();

export async function loadAuthProfile(): Promise<void> {
  const bridge = desktopBridge();
  const { session, token, user } = state;
  if (!bridge || !session || !token || !user) return;
  const pair = `${session.provider}\n${token.access_token ?? token.accessToken ?? ""}`;
  if (profilesAsked.has(pair)) return;
  profilesAsked.add(pair);
  const mine = generation;
  let answer: unknown;
  let profile: UserRecord;
  try {
    answer = await bridge.getAuthProfile({ provider: session.provider, token });
    profile = userRecordOf(answer, session.provider as Provider);
  } catch {
    return;
  }
  if (mine !== generation || !state.user || !state.session) return;
  const merged: UserRecord = { ...state.user, ...profile, provider: state.user.provider };
  const keyChanged = accountKeyOf(merged) !== accountKeyOf(state.user);
  if (keyChanged) {
    await adoptAccount(merged);
    if (mine !== generation) return;
    try {
      await bridge.setSecret(SESSION_SECRET, JSON.stringify(state.token));
    } catch {
      // The next start then asks to sign in again.
    }
    if (mine !== generation) return;
  }
  set({ user: merged, session: { ...state.session, rawProfile: answer ?? null } });
}

// Which sign-in is current: work begun under another number is stale.
export function sessionGeneration(): number {
  return generation;
}

// A refreshed token merged into the current one (kept in the secure store
// and in memory; page storage keeps its expiry). Answers false when the
// sign-in changed meanwhile.
export async function updateToken(fresh: TokenObject, mine: number): Promise<boolean> {
  if (mine !== generation || !state.session || !state.token) return false;
  const token = { ...state.token, ...fresh };
  try {
    await desktopBridge()?.setSecret(SESSION_SECRET, JSON.stringify(token));
  } catch {
    // Still usable for this run.
  }
  if (mine !== generation || !state.session) return false;
  set({ token, expired: false, session: { ...state.session, expiresAt: tokenExpiry(token) } });
  return true;
}

// The account service confirmed a change of the profile: the user record
// follows it. The frame's account key stays the one of this sign-in, so the
// secrets and per-account records do not move mid-session.
export function updateUser(change: Partial<UserRecord>): void {
  if (!state.user) return;
  set({ user: { ...state.user, ...change } });
}

// The session expired (a refused refresh): still signed in, asked to sign
// in again.
export function markSessionExpired(): void {
  set({ expired: true }, false);
}

export function accountState(): AccountState {
  return state;
}

export function subscribeAccountState(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// For tests: a fresh, signed-out state.
export function resetAccountState(): void {
  generation += 1;
  profilesAsked.clear();
  state = emptyState("welcome");
}
