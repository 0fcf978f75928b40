// Session refresh under a fake clock: when attempts happen, the back-off,
// one attempt at a time, what wakes it, and what a sign-out or a refusal
// does to a running attempt.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setSessionUser } from "../frame/account";
import { startSessionRefresh } from "./refresh";
import { accountState, resetAccountState, signIn, signOut } from "./state";

let refreshes: number[];
let answerNext: () => Promise<unknown>;
let stop: () => void;
const START = Date.UTC(2026, 11, 15, 9, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  refreshes = [];
  answerNext = async () => ({ access_token: "fresh", expires_at: (Date.now() + 3_600_000) / 1000 });
  window.zendrikDesktop = {
    setSecretAccount: async () => {},
    setSecret: async () => {},
    deleteSecret: async () => {},
    getSecret: async () => null,
    forgetAuthSession: async () => {},
    refreshAuthSession: () => {
      refreshes.push(Date.now() - START);
      return answerNext();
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

const MIN = 60_000;

async function signInWith(token: object): Promise<void> {
  await signIn({ user: { id: "ann", email: "ann@x.org" }, token }, "email");
}

describe("timing", () => {
  test("120 s before expiry, then again for the new token", async () => {
    await signInWith({ access_token: "a", refreshable: true, expires_at: (START + 10 * MIN) / 1000 });
    await vi.advanceTimersByTimeAsync(8 * MIN - 1);
    expect(refreshes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes).toEqual([8 * MIN]);
    expect(accountState().token?.access_token).toBe("fresh");
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(refreshes).toEqual([8 * MIN, 8 * MIN + 58 * MIN]);
  });

  test("60 s after sign-in when the expiry is unknown", async () => {
    await signInWith({ access_token: "opaque", refreshable: true });
    await vi.advanceTimersByTimeAsync(MIN - 1);
    expect(refreshes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshes).toEqual([MIN]);
  });

  test("failures back off 30 s doubling up to 300 s", async () => {
    answerNext = async () => {
      throw new Error("network: Нет соединения");
    };
    await signInWith({ access_token: "opaque", refreshable: true });
    await vi.advanceTimersByTimeAsync(MIN + 30_000 + 60_000 + 120_000 + 240_000 + 300_000 + 300_000);
    const gaps = refreshes.slice(1).map((t, i) => (t - refreshes[i]) / 1000);
    expect(refreshes[0]).toBe(MIN);
    expect(gaps).toEqual([30, 60, 120, 240, 300, 300]);
    expect(accountState().expired).toBe(false);
  });

  test("a token that cannot be refreshed expires at its time, without attempts", async () => {
    await signInWith({ access_token: "a", refreshable: false, expires_at: (START + 10 * MIN) / 1000 });
    await vi.advanceTimersByTimeAsync(10 * MIN - 1);
    expect(accountState().expired).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(accountState().expired).toBe(true);
    expect(refreshes).toEqual([]);
  });
});

describe("wake-ups and attempts in flight", () => {
  test("focus runs an attempt only while one is due or backing off, and never two at once", async () => {
    await signInWith({ access_token: "a", refreshable: true, expires_at: (START + 10 * MIN) / 1000 });
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes).toEqual([]); // not due yet

    let fail!: (e: Error) => void;
    answerNext = () => new Promise((_resolve, reject) => (fail = reject));
    await vi.advanceTimersByTimeAsync(8 * MIN);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes).toEqual([8 * MIN]); // the stalled attempt is the only one
    fail(new Error("timeout: Время истекло"));
    await vi.advanceTimersByTimeAsync(0);

    answerNext = async () => ({ access_token: "fresh", expires_at: (Date.now() + 3_600_000) / 1000 });
    await vi.advanceTimersByTimeAsync(5_000);
    window.dispatchEvent(new Event("online")); // backing off: at once
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes).toEqual([8 * MIN, 8 * MIN + 5_000]);
  });

  test("a sign-out during a stalled attempt leaves no session when it answers", async () => {
    let answer!: (v: unknown) => void;
    answerNext = () => new Promise((resolve) => (answer = resolve));
    await signInWith({ access_token: "opaque", refreshable: true });
    await vi.advanceTimersByTimeAsync(MIN);
    expect(refreshes).toEqual([MIN]);
    await signOut();
    answer({ access_token: "fresh" });
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(accountState()).toMatchObject({ user: null, session: null, token: null });
    expect(refreshes).toEqual([MIN]);
  });

  test("a new sign-in during a stalled attempt keeps its own token when the old attempt answers", async () => {
    let answer!: (v: unknown) => void;
    answerNext = () => new Promise((resolve) => (answer = resolve));
    await signInWith({ access_token: "opaque", refreshable: true });
    await vi.advanceTimersByTimeAsync(MIN);
    await signOut();
    await signIn({ user: { id: "bob", email: "bob@x.org" }, token: { access_token: "bobs", refreshable: true } }, "email");
    answer({ access_token: "anns-fresh" });
    await vi.advanceTimersByTimeAsync(0);
    expect(accountState().token?.access_token).toBe("bobs");
  });

  test("a refusal asking to sign in again marks the session expired and stops", async () => {
    answerNext = async () => {
      throw new Error("reauth: Войдите снова");
    };
    await signInWith({ access_token: "opaque", refreshable: true });
    await vi.advanceTimersByTimeAsync(MIN);
    expect(accountState()).toMatchObject({ expired: true, user: { id: "ann" } });
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(refreshes).toEqual([MIN]);
  });
});
