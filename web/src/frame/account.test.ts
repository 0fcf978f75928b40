import { afterEach, describe, expect, test, vi } from "vitest";
import {
  accountKeyOf,
  currentAccountKey,
  readAccountValue,
  setSessionUser,
  subscribeAccountKey,
  writeAccountValue,
} from "./account";

afterEach(() => {
  vi.restoreAllMocks();
  setSessionUser(null);
  localStorage.clear();
});

describe("account key", () => {
  test.each([
    [{ id: "u1", email: "a@b" }, "u1"],
    [{ id: 42 }, "42"],
    [{ email: "a@b" }, "a@b"],
    [{ id: "", email: "a@b" }, "a@b"],
    [{ name: "x" }, "local"],
    [null, null],
    [undefined, null],
  ])("%j gives %s", (user, key) => {
    expect(accountKeyOf(user)).toBe(key);
  });

  test("subscribers hear only real changes", () => {
    const heard: (string | null)[] = [];
    const stop = subscribeAccountKey((key) => heard.push(key));
    setSessionUser({ id: "a" });
    setSessionUser({ id: "a", email: "changed@x" });
    setSessionUser({ email: "b@x" });
    setSessionUser(null);
    setSessionUser(null);
    stop();
    setSessionUser({ id: "c" });
    expect(heard).toEqual(["a", "b@x", null]);
    expect(currentAccountKey()).toBe("c");
  });
});

describe("per-account storage", () => {
  test("without an account: the default, and a write does nothing", () => {
    expect(writeAccountValue("k", 1)).toBe(false);
    expect(readAccountValue("k", "dflt")).toBe("dflt");
    expect(localStorage.length).toBe(0);
  });

  test("values are JSON under key + ':' + account, one account's not another's", () => {
    setSessionUser({ id: "u1" });
    expect(writeAccountValue("k", { a: [1] })).toBe(true);
    expect(localStorage.getItem("k:u1")).toBe('{"a":[1]}');
    expect(readAccountValue("k", null)).toEqual({ a: [1] });
    setSessionUser({ id: "u2" });
    expect(readAccountValue("k", "none")).toBe("none");
  });

  test("an unreadable value reads as the default; a failing storage reads empty", () => {
    setSessionUser({ id: "u1" });
    localStorage.setItem("k:u1", "{broken");
    expect(readAccountValue("k", 7)).toBe(7);
    const failing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    } as unknown as Storage;
    vi.spyOn(window, "localStorage", "get").mockReturnValue(failing);
    expect(readAccountValue("k", 8)).toBe(8);
    expect(writeAccountValue("k", 1)).toBe(false);
  });
});
