// The step and session keeper against a recording bridge: where the token
// goes (the secure store of the account, never page storage), which step
// follows a sign-in, and what sign-out leaves behind.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { accountStorageKey, currentAccountKey, setSessionUser } from "../frame/account";
import { setEventReceiver } from "../frame/events";
import { STORAGE_KEYS } from "../frame/storage/keys";
import {
  accountState,
  finishSetup,
  loadAuthProfile,
  resetAccountState,
  SESSION_SECRET,
  signIn,
  signOut,
  startAccountState,
} from "./state";

type Call = [string, ...unknown[]];
let calls: Call[];
let secrets: Map<string, string>;
let events: [string, unknown][];

beforeEach(() => {
  calls = [];
  secrets = new Map();
  events = [];
  setEventReceiver((name, props) => events.push([name, props]));
  const account = () => currentAccountKey() ?? "-";
  window.zendrikDesktop = {
    setSecretAccount: async (key: unknown) => void calls.push(["setSecretAccount", key]),
    getSecret: async (key: string) => {
      calls.push(["getSecret", account(), key]);
      return secrets.get(`${account()}/${key}`) ?? null;
    },
    setSecret: async (key: string, value: string) => {
      calls.push(["setSecret", account(), key]);
      secrets.set(`${account()}/${key}`, value);
    },
    deleteSecret: async (key: string) => {
      calls.push(["deleteSecret", account(), key]);
      secrets.delete(`${account()}/${key}`);
    },
    forgetAuthSession: async () => void calls.push(["forgetAuthSession"]),
  } as never;
});

afterEach(() => {
  delete window.zendrikDesktop;
  setEventReceiver(null);
  resetAccountState();
  setSessionUser(null);
  localStorage.clear();
});

const TOKEN = { access_token: "secret-access-token", refreshable: true, expires_at: 1_900_000_000 };
const answer = (user: object) => ({ provider: "email", user, token: TOKEN });

function storedText(): string {
  return localStorage.getItem(STORAGE_KEYS.desktopState) ?? "";
}

describe("sign-in", () => {
  test("keeps the token in the account's secure store and only a marker in page storage", async () => {
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    expect(calls.slice(0, 2)).toEqual([["setSecretAccount", "ann"], ["setSecret", "ann", SESSION_SECRET]]);
    expect(JSON.parse(secrets.get(`ann/${SESSION_SECRET}`)!)).toEqual(TOKEN);
    expect(storedText()).not.toContain("secret-access-token");
    expect(JSON.parse(storedText()).authSession).toEqual({
      provider: "email",
      authenticatedAt: expect.any(Number),
      rawProfile: null,
      expiresAt: 1_900_000_000_000,
      refreshable: true,
      tokenStored: true,
    });
    expect(accountState().token).toEqual(TOKEN);
    expect(events).toEqual([["signed_in", { method: "signin" }]]);
  });

  test.each([
    ["a new account goes through setup", { id: "ann", email: "ann@x.org" }, () => {}, "setup"],
    [
      "an account that skipped setup before goes to the workspace",
      { id: "ann", email: "ann@x.org" },
      () => localStorage.setItem(STORAGE_KEYS.setup, JSON.stringify({ ann: "2026-12-01T00:00:00Z" })),
      "workspace",
    ],
    [
      "an account with chats goes to the workspace",
      { id: "ann", email: "ann@x.org" },
      () =>
        localStorage.setItem(
          accountStorageKey(STORAGE_KEYS.chatSessions, "ann"),
          JSON.stringify({ activeChatId: "c", sessions: [{ id: "c" }] }),
        ),
      "workspace",
    ],
  ])("%s", async (_name, user, seed, step) => {
    seed();
    await signIn(answer(user), "email");
    expect(accountState().step).toBe(step);
  });

  test("finishing setup records the account, so its next sign-in skips it", async () => {
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    finishSetup();
    expect(accountState().step).toBe("workspace");
    await signOut();
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    expect(accountState().step).toBe("workspace");
  });
});

describe("start", () => {
  test("signed in: the token is read from the secure store after the account is set", async () => {
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    finishSetup();
    resetAccountState();
    calls = [];
    const state = await startAccountState();
    expect(calls).toEqual([["setSecretAccount", "ann"], ["getSecret", "ann", SESSION_SECRET]]);
    expect(state).toMatchObject({ step: "workspace", token: TOKEN, expired: false, user: { id: "ann" } });
  });

  test("a missing secret keeps the user signed in with the session expired", async () => {
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    secrets.clear();
    resetAccountState();
    const state = await startAccountState();
    expect(state).toMatchObject({ user: { id: "ann" }, token: null, expired: true });
  });

  test("an older record with the token inline is moved to the secure store and rewritten without it", async () => {
    localStorage.setItem(
      STORAGE_KEYS.legacyKavorentState,
      JSON.stringify({
        step: "workspace",
        mode: "normal",
        user: { id: "bob", email: "bob@x.org" },
        authSession: { provider: "zendrik", token: TOKEN, authenticatedAt: 5, rawProfile: null },
      }),
    );
    const state = await startAccountState();
    expect(localStorage.getItem(STORAGE_KEYS.legacyKavorentState)).toBeNull();
    expect(JSON.parse(secrets.get(`bob/${SESSION_SECRET}`)!)).toEqual(TOKEN);
    expect(storedText()).not.toContain("secret-access-token");
    expect(JSON.parse(storedText()).authSession).toMatchObject({ provider: "zendrik", tokenStored: true });
    expect(state).toMatchObject({ step: "workspace", token: TOKEN, expired: false });
  });

  test("a stored setup step without a session starts at the welcome page", async () => {
    localStorage.setItem(STORAGE_KEYS.desktopState, JSON.stringify({ step: "setup", user: { id: "ann", email: "a@x" } }));
    expect((await startAccountState()).step).toBe("welcome");
  });
});

test("sign-out forgets the sign-in, deletes the account's token and removes the record", async () => {
  await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
  calls = [];
  await signOut();
  expect(calls).toEqual([["forgetAuthSession"], ["deleteSecret", "ann", SESSION_SECRET], ["setSecretAccount", null]]);
  expect(secrets.size).toBe(0);
  expect(localStorage.getItem(STORAGE_KEYS.desktopState)).toBeNull();
  expect(accountState()).toMatchObject({ step: "welcome", user: null, token: null });
  expect(currentAccountKey()).toBeNull();
});

test("a sign-out while the token is being stored leaves no session and no token behind", async () => {
  // The real bridge names the account when the call starts, as here.
  const invoked: [string, unknown][] = [];
  window.__zendrikShell = {
    invoke: async (cmd, args) => {
      invoked.push([cmd, args]);
      const a = args as { key: string; account: string };
      if (cmd === "secure_store_delete") secrets.delete(`${a.account}/${a.key}`);
      return null;
    },
    callback: () => 1,
    dropCallback: () => {},
  };
  let release!: () => void;
  const bridge = window.zendrikDesktop as unknown as Record<string, unknown>;
  bridge.setSecret = (key: string, value: string) => {
    const account = currentAccountKey();
    return new Promise<void>((resolve) => {
      release = () => {
        secrets.set(`${account}/${key}`, value);
        resolve();
      };
    });
  };
  const signingIn = signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
  await new Promise((r) => setTimeout(r, 0));
  await signOut();
  release();
  await signingIn;
  delete window.__zendrikShell;
  expect(accountState()).toMatchObject({ step: "welcome", user: null, token: null });
  expect(localStorage.getItem(STORAGE_KEYS.desktopState)).toBeNull();
  expect(secrets.size).toBe(0);
  expect(invoked).toEqual([["secure_store_delete", { key: SESSION_SECRET, account: "ann" }]]);
});

describe("the provider's profile", () => {
  test("is merged once per sign-in, and a new account key takes the token along", async () => {
    let asked = 0;
    const bridge = window.zendrikDesktop as unknown as Record<string, unknown>;
    bridge.getAuthProfile = async () => {
      asked += 1;
      return { id: "u-9", email: "ann@x.org", name: "Ann Lee", picture: "//cdn.x.org/a.png" };
    };
    await signIn(answer({ email: "ann@x.org" }), "email");
    expect(currentAccountKey()).toBe("ann@x.org");
    await loadAuthProfile();
    await loadAuthProfile();
    expect(asked).toBe(1);
    expect(accountState().user).toMatchObject({ id: "u-9", name: "Ann Lee", avatarUrl: "https://cdn.x.org/a.png", provider: "email" });
    expect(currentAccountKey()).toBe("u-9");
    expect(JSON.parse(secrets.get(`u-9/${SESSION_SECRET}`)!)).toEqual(TOKEN);
    expect(JSON.parse(storedText()).authSession.rawProfile).toMatchObject({ id: "u-9" });
  });

  test("a failing profile changes nothing", async () => {
    const bridge = window.zendrikDesktop as unknown as Record<string, unknown>;
    let asked = 0;
    bridge.getAuthProfile = async () => {
      asked += 1;
      return Promise.reject("network: Нет соединения");
    };
    await signIn(answer({ id: "ann", email: "ann@x.org" }), "email");
    const before = accountState().user;
    await loadAuthProfile();
    expect(asked).toBe(1);
    expect(accountState().user).toBe(before);
  });
});
