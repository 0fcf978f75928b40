// @vitest-environment node
import { describe, expect, test } from "vitest";
import {
  accountError,
  avatarAddress,
  initialStep,
  isEmailShape,
  loginSlug,
  NO_EMAIL_TEXT,
  sessionRecordOf,
  setupNeeded,
  tokenExpiry,
  userRecordOf,
} from "./records";

function jwt(claims: object): string {
  const part = btoa(JSON.stringify(claims)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `eyJhbGciOiJub25lIn0.${part}.sig`;
}

describe("user record", () => {
  test.each([
    [
      "the answer's user object, first keys",
      { provider: "zendrik", user: { id: 7, email: "ann@x.org", login: "ann", name: "Ann Lee", preferred_name: "Ann" } },
      { id: "7", email: "ann@x.org", login: "ann", name: "Ann Lee", fullName: "Ann Lee", preferredName: "Ann", provider: "zendrik" },
    ],
    [
      "the answer itself, later key variants",
      { sub: "u-1", mail: "bob@x.org", preferred_username: "bobby", display_name: "Bob", organization_id: "org" },
      { id: "u-1", email: "bob@x.org", login: "bobby", name: "Bob", fullName: "Bob", preferredName: "", organizationId: "org", provider: "email" },
    ],
    [
      "no login or name: the e-mail's local part",
      { default_email: "cat@x.org" },
      { email: "cat@x.org", login: "cat", name: "cat", fullName: "", preferredName: "", provider: "email" },
    ],
  ])("%s", (_name, answer, expected) => {
    expect(userRecordOf(answer, "email")).toEqual(expected);
  });

  test("an answer without an e-mail is refused", () => {
    expect(() => userRecordOf({ user: { id: 1 } }, "zendrik")).toThrow(NO_EMAIL_TEXT);
  });

  test.each([
    ["https://cdn.x.org/a.png", "https://cdn.x.org/a.png"],
    ["//cdn.x.org/a.png", "https://cdn.x.org/a.png"],
    ["ftp://cdn.x.org/a.png", undefined],
    ["javascript:alert(1)", undefined],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["data:text/html;base64,AAAA", undefined],
    [{ src: "http://x.org/b.jpg" }, "http://x.org/b.jpg"],
  ])("avatar %j → %j", (value, expected) => {
    expect(avatarAddress(value)).toBe(expected);
  });

  test("the first avatar key present decides, even when it is dropped", () => {
    const user = userRecordOf({ email: "a@x.org", avatar_url: "ftp://x/a.png", picture: "https://x/b.png" }, "email");
    expect(user.avatarUrl).toBeUndefined();
  });
});

describe("session record and expiry", () => {
  test("the token comes from token, else session; neither gives no session", () => {
    expect(sessionRecordOf({ token: { access_token: "a" } }, "email", 5)).toEqual({
      provider: "email",
      token: { access_token: "a" },
      rawProfile: null,
      authenticatedAt: 5,
    });
    expect(sessionRecordOf({ session: { accessToken: "b" } }, "zendrik", 5)?.token).toEqual({ accessToken: "b" });
    expect(sessionRecordOf({ user: {} }, "email", 5)).toBeNull();
  });

  test.each([
    ["expires_at in seconds", { expires_at: 1_700_000_000, access_token: jwt({ exp: 1 }) }, 1_700_000_000_000],
    ["the access token's exp claim", { expires_at: 0, access_token: jwt({ exp: 1_800_000_000 }) }, 1_800_000_000_000],
    ["the camel-case access token", { accessToken: jwt({ exp: 1_900_000_000 }) }, 1_900_000_000_000],
    ["an opaque token", { access_token: "opaque" }, null],
    ["a token claim without exp", { access_token: jwt({ sub: "x" }) }, null],
  ])("%s", (_name, token, expected) => {
    expect(tokenExpiry(token)).toBe(expected);
  });
});

describe("account command errors", () => {
  test.each([
    ["network: Нет ответа сервера", "network", "Нет ответа сервера"],
    ["Error invoking remote method 'auth_email_confirm': Error: validation: Неверный код", "validation", "Неверный код"],
    ["HTTP 401: unauthorized", undefined, "HTTP 401: unauthorized"],
    ["", undefined, "Ошибка авторизации"],
    ["Сбой: без вида", undefined, "Сбой: без вида"],
  ])("%j", (rejection, code, message) => {
    const error = accountError(rejection);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });
});

describe("registration rules", () => {
  test.each([
    ["", "Ann.Lee@x.org", "ann-lee"],
    ["", "__a..b--c__@x.org", "a-b-c"],
    ["Мой_Логин", "z@x.org", ""],
    ["  ", "dev.ops+test@x.org", "dev-ops-test"],
    ["Team-Lead", "z@x.org", "team-lead"],
  ])("login from %j and %j", (typed, email, slug) => {
    expect(loginSlug(typed, email)).toBe(slug);
  });

  test.each([
    ["ann@x.org", true],
    ["ann@x", false],
    ["ann @x.org", false],
    ["@x.org", false],
    ["ann@.org", false],
  ])("e-mail %j is well formed: %s", (text, ok) => {
    expect(isEmailShape(text)).toBe(ok);
  });
});

describe("steps", () => {
  const chats = { activeChatId: "c1", sessions: [{ id: "c1" }] };
  test.each([
    ["a new account", "ann", {}, null, true],
    ["an account that finished or skipped setup", "ann", { ann: "2026-12-01T10:00:00Z" }, null, false],
    ["an account with chats", "ann", {}, chats, false],
    ["an account with an empty chat list", "ann", {}, { sessions: [] }, true],
    ["the local account", "local", {}, null, false],
    ["no account", null, {}, null, false],
  ])("setup for %s", (_name, key, setup, sessions, needed) => {
    expect(setupNeeded(key, setup, sessions)).toBe(needed);
  });

  const user = { email: "ann@x.org" };
  test.each([
    [{ step: "workspace" }, "workspace"],
    [{ step: "setup", user, authSession: { provider: "email" } }, "setup"],
    [{ step: "setup", user, authSession: null }, "welcome"],
    [{ step: "signin" }, "welcome"],
    [null, "welcome"],
  ])("start at %j → %s", (stored, step) => {
    expect(initialStep(stored)).toBe(step);
  });
});
