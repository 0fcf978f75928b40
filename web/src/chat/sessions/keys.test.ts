import { afterEach, describe, expect, test } from "vitest";
import { storageKeys } from "./keys";

describe("storage keys", () => {
  afterEach(() => localStorage.clear());

  test("every key in key(i) order, a key named like a Storage member included", () => {
    for (const key of ["zendrik-desktop.chat.u.c1", "length", "getItem", "zendrik-desktop.chat.u.c2"]) localStorage.setItem(key, "[]");
    const expected = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i));
    expect(storageKeys()).toEqual(expected);
    expect([...storageKeys()].sort()).toEqual(["getItem", "length", "zendrik-desktop.chat.u.c1", "zendrik-desktop.chat.u.c2"]);
  });

  test("a stand-in storage of another kind is read key by key", () => {
    const data = new Map([["a", "1"], ["b", "2"]]);
    const stand = { get length() { return data.size; }, key: (i: number) => [...data.keys()][i] ?? null };
    const real = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", { value: stand, configurable: true });
    try {
      expect(storageKeys()).toEqual(["a", "b"]);
    } finally {
      Object.defineProperty(window, "localStorage", real);
    }
  });
});
