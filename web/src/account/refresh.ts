// Keeping the signed-in session fresh. One attempt runs at a time; its
// result is dropped when the user signed out or in again meanwhile. The
// timer fires 120 s before the token expires (60 s after sign-in when the
// expiry is unknown); failures back off 30 s × 2^(n−1), at most 300 s; a
// refusal of kind "reauth" marks the session expired. Window focus, the
// network coming back and the page becoming visible start an attempt at
// once, but only while one is due or backing off. Timers and Date.now()
// are the one clock, so a test clock drives all of it.
import { desktopBridge } from "../frame/bridge/install";
import { accountError, tokenExpiry, type TokenObject } from "./records";
import {
  accountState,
  markSessionExpired,
  sessionGeneration,
  subscribeAccountState,
  updateToken,
  type AccountState,
} from "./state";

export const REFRESH_AHEAD_MS = 120_000;
export const UNKNOWN_EXPIRY_MS = 60_000;
export const BACKOFF_FIRST_MS = 30_000;
export const BACKOFF_LIMIT_MS = 300_000;

let timer: ReturnType<typeof setTimeout> | null = null;
let dueAt: number | null = null;
let failures = 0;
let inFlight: Promise<void> | null = null;
let watchedToken: TokenObject | null = null;
let stopWatching: (() => void) | null = null;

function clearTimer(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  dueAt = null;
}

function at(time: number, run: () => void): void {
  clearTimer();
  dueAt = time;
  timer = setTimeout(() => {
    timer = null;
    run();
  }, Math.max(0, time - Date.now()));
}

// Sets the timer for the current session (none when signed out).
function schedule(state: AccountState): void {
  clearTimer();
  failures = 0;
  if (!state.session || !state.token || state.expired) return;
  const expiry = tokenExpiry(state.token);
  if (!state.session.refreshable) {
    if (expiry !== null) at(expiry, markSessionExpired);
    return;
  }
  const when = expiry !== null ? expiry - REFRESH_AHEAD_MS : state.session.authenticatedAt + UNKNOWN_EXPIRY_MS;
  at(when, () => void refreshNow());
}

function backOff(): void {
  failures += 1;
  const delay = Math.min(BACKOFF_LIMIT_MS, BACKOFF_FIRST_MS * 2 ** (failures - 1));
  at(Date.now() + delay, () => void refreshNow());
}

// One attempt (or the one already running).
export function refreshNow(): Promise<void> {
  if (inFlight) return inFlight;
  const mine = sessionGeneration();
  clearTimer();
  inFlight = (async () => {
    try {
      const bridge = desktopBridge();
      if (!bridge) return;
      const answer = (await bridge.refreshAuthSession()) as unknown;
      if (mine !== sessionGeneration()) return;
      const fresh = answer && typeof answer === "object" ? (answer as TokenObject) : null;
      if (fresh && typeof fresh.access_token === "string") {
        if (await updateToken(fresh, mine)) schedule(accountState());
        return;
      }
      backOff();
    } catch (error) {
      if (mine !== sessionGeneration()) return;
      if (accountError(error).code === "reauth") {
        clearTimer();
        markSessionExpired();
        return;
      }
      backOff();
    } finally {
      inFlight = null;
      // Signed out or in again meanwhile: the answer was dropped, and the
      // current session (if any), whose timer waited for this attempt,
      // gets its own.
      if (mine !== sessionGeneration()) schedule(accountState());
    }
  })();
  return inFlight;
}

function wake(): void {
  if (inFlight || dueAt === null) return;
  const backingOff = failures > 0;
  if (backingOff || Date.now() >= dueAt) void refreshNow();
}

function onVisibility(): void {
  if (document.visibilityState === "visible") wake();
}

// Starts following the session (idempotent); answers the stop function.
export function startSessionRefresh(): () => void {
  if (stopWatching) return stopWatching;
  watchedToken = accountState().token;
  schedule(accountState());
  const unsubscribe = subscribeAccountState((state) => {
    if (!state.session || !state.token) {
      watchedToken = null;
      clearTimer();
      failures = 0;
      return;
    }
    if (state.token === watchedToken) return;
    watchedToken = state.token;
    if (inFlight === null) schedule(state);
  });
  window.addEventListener("focus", wake);
  window.addEventListener("online", wake);
  document.addEventListener("visibilitychange", onVisibility);
  stopWatching = () => {
    unsubscribe();
    window.removeEventListener("focus", wake);
    window.removeEventListener("online", wake);
    document.removeEventListener("visibilitychange", onVisibility);
    clearTimer();
    failures = 0;
    stopWatching = null;
  };
  return stopWatching;
}
