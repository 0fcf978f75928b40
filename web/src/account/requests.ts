// The one road of the screens to the account API: the session is refreshed
// first when it is about to expire, a 401 forces one refresh and one resend
// (never for the account deletion), and failures come back with the HTTP
// status and a text for the user.
import { currentAccountKey } from "../frame/account";
import { desktopBridge } from "../frame/bridge/install";
import { tokenExpiry, type TokenObject } from "./records";
import { refreshNow, REFRESH_AHEAD_MS } from "./refresh";
import { accountState, sessionGeneration } from "./state";

export const NO_SHELL_TEXT = "Доступно в приложении Zendrik Desktop";
export const ACCOUNT_CHANGED_TEXT = "Аккаунт изменился. Повторите действие.";
export const SIGN_IN_NEEDED_TEXT = "Нужно войти в Zendrik ID";
export const SESSION_EXPIRED_TEXT = "Сессия Zendrik ID истекла, войдите заново";

export interface AccountRequestError extends Error {
  status?: number;
}

export interface AccountRequestOptions {
  // Forbids the forced refresh and resend after a 401.
  noResend?: boolean;
}

// Paths whose request must never be sent twice.
const NEVER_RESENT = new Set(["me/delete"]);

function textOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function accessOf(token: TokenObject | null): string | undefined {
  return token ? (token.access_token ?? token.accessToken) : undefined;
}

function finalError(text: string): AccountRequestError {
  const match = /^HTTP (\d{3})(?::\s*)?/.exec(text);
  if (!match) return new Error(text);
  const status = Number(match[1]);
  const error = new Error(status === 401 ? SESSION_EXPIRED_TEXT : text.slice(match[0].length) || text) as AccountRequestError;
  error.status = status;
  return error;
}

export async function accountRequest(
  method: string,
  path: string,
  body?: unknown,
  options: AccountRequestOptions = {},
): Promise<unknown> {
  const bridge = desktopBridge();
  if (!bridge) throw new Error(NO_SHELL_TEXT);
  const account = currentAccountKey();
  const before = accountState().token;
  const expiry = tokenExpiry(before);
  if (before && before.refreshable && expiry !== null && expiry - Date.now() <= REFRESH_AHEAD_MS) await refreshNow();
  if (currentAccountKey() !== account) throw new Error(ACCOUNT_CHANGED_TEXT);
  const token = accountState().token;
  if (!token || !accessOf(token)) throw new Error(SIGN_IN_NEEDED_TEXT);

  const send = (with_: TokenObject) => bridge.accountRequest({ token: with_, method, path, body }) as Promise<unknown>;
  try {
    return await send(token);
  } catch (error) {
    const text = textOf(error);
    const resend = text.startsWith("HTTP 401") && token.refreshable === true && !options.noResend && !NEVER_RESENT.has(path);
    if (!resend) throw finalError(text);
    const mine = sessionGeneration();
    await refreshNow();
    const fresh = accountState().token;
    const renewed =
      currentAccountKey() === account && sessionGeneration() === mine && fresh !== null && accessOf(fresh) !== accessOf(token);
    if (!renewed) throw finalError(text);
    try {
      return await send(fresh);
    } catch (again) {
      throw finalError(textOf(again));
    }
  }
}
