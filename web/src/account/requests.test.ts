// Account requests against a recording bridge: refresh before an expiring
// token, one forced refresh and resend after a 401 (never for the account
// deletion), and the errors the screens show.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setSessionUser } from "../frame/account";
import { startSessionRefresh } from "./refresh";
import { accountRequest, NO_SHELL_TEXT, SESSION_EXPIRED_TEXT, SIGN_IN_NEEDED_TEXT } from "./requests";
import { resetAccountState, signIn } from "./state";

let log: string[];
let answers: (string | object)[]; // a string is a rejection text
let refreshAnswer: () => Promise<unknown>;
let stop: () => void;
const NOW = Date.UTC(2026, 11, 15, 9, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  log = [];
  answers = [];
  refreshAnswer = async () => ({ access_token: "fresh", expires_at: (Date.now() + 3_600_000) / 1000 });
  window.zendrikDesktop = {
    setSecretAccount: async () => {},
    setSecret: async () => {},
    deleteSecret: async () => {},
    forgetAuthSession: async () => {},
    refreshAuthSession: () => {
      log.push("refresh");
      return refreshAnswer();
    },
    accountRequest: async (payload: { token: { access_token: string }; method: string; path: string }) => {
      log.push(`${payload.method} ${payload.path} with ${payload.token.access_token}`);
      const next = answers.shift() ?? {};
      if (typeof next === "string") throw new Error(next);
      return next;
    },
  } as never;
  stop = startSessionRefresh();
});

afterEach(() => {
  stop();
  delete window.zendrikDesktop;
  resetAccountState();
  setSessionUser(null);
  localStorage.clear();
  vi.useRealTimers();
});

async function signedIn(expiresInMs = 3_600_000, refreshable = true): Promise<void> {
  await signIn(
    { user: { id: "ann", email: "ann@x.org" }, token: { access_token: "old", refreshable, expires_at: (NOW + expiresInMs) / 1000 } },
    "email",
  );
}

async function failure(promise: Promise<unknown>): Promise<{ message: string; status?: number }> {
  try {
    await promise;
  } catch (error) {
    const e = error as Error & { status?: number };
    return { message: e.message, status: e.status };
  }
  throw new Error("the request succeeded");
}

describe("sending", () => {
  test("with the current token", async () => {
    await signedIn();
    answers = [{ sessions: [] }];
    expect(await accountRequest("GET", "security/activity")).toEqual({ sessions: [] });
    expect(log).toEqual(["GET security/activity with old"]);
  });

  test("a token about to expire is refreshed first", async () => {
    await signedIn(100_000);
    await accountRequest("PUT", "profile", { full_name: "Ann" });
    expect(log).toEqual(["refresh", "PUT profile with fresh"]);
  });

  test.each([
    ["outside the shell", async () => delete window.zendrikDesktop, NO_SHELL_TEXT],
    ["signed out", async () => {}, SIGN_IN_NEEDED_TEXT],
  ])("refused %s", async (_name, arrange, text) => {
    await arrange();
    expect((await failure(accountRequest("GET", "oauth/providers"))).message).toBe(text);
  });
});

describe("after a 401", () => {
  test("one refresh and one resend with the new token", async () => {
    await signedIn();
    answers = ["HTTP 401: unauthorized", { ok: true }];
    expect(await accountRequest("POST", "sessions/revoke-others")).toEqual({ ok: true });
    expect(log).toEqual(["POST sessions/revoke-others with old", "refresh", "POST sessions/revoke-others with fresh"]);
  });

  test("a second 401 ends as an expired session", async () => {
    await signedIn();
    answers = ["HTTP 401: unauthorized", "HTTP 401: unauthorized"];
    expect(await failure(accountRequest("GET", "security/activity"))).toEqual({ message: SESSION_EXPIRED_TEXT, status: 401 });
    expect(log.filter((l) => l === "refresh")).toHaveLength(1);
  });

  test.each([
    ["the account deletion", "me/delete", true, async () => ({ access_token: "fresh" })],
    ["a token that cannot be refreshed", "profile", false, async () => ({ access_token: "fresh" })],
    ["a refresh that brings no new token", "profile", true, async () => ({ access_token: "old" })],
  ])("no resend for %s", async (_name, path, refreshable, refresh) => {
    await signedIn(3_600_000, refreshable);
    refreshAnswer = refresh;
    answers = ["HTTP 401: unauthorized", {}];
    expect(await failure(accountRequest("POST", path, { password: "p", code: "123456" }))).toEqual({
      message: SESSION_EXPIRED_TEXT,
      status: 401,
    });
    expect(log.filter((l) => l !== "refresh")).toHaveLength(1);
  });
});

test.each([
  ["HTTP 409: Логин уже занят", { message: "Логин уже занят", status: 409 }],
  ["HTTP 500", { message: "HTTP 500", status: 500 }],
  ["network: Нет соединения", { message: "network: Нет соединения", status: undefined }],
])("the failure %j is shown as %j", async (text, shown) => {
  await signedIn();
  answers = [text];
  expect(await failure(accountRequest("PUT", "password", {}))).toEqual(shown);
});
