import { afterEach, describe, expect, test } from "vitest";
import { setSessionUser } from "../frame/account";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { defaultSettings, normalizeSettings, shortcutChoices, shortcutLabel } from "./record";
import { readSettings, resetSettingsCache, subscribeSettings, updateSettings } from "./store";

afterEach(() => {
  setSessionUser(null);
  resetSettingsCache();
  localStorage.clear();
});

function stored(): Record<string, unknown> {
  return JSON.parse(localStorage.getItem(STORAGE_KEYS.settings) ?? "null");
}

describe("normalisation", () => {
  test.each([
    [
      "version 1 with the old mascot switch",
      { version: 1, tikku: { enabled: false }, privacy: { localStorageOnly: true }, capabilities: { artifacts: false } },
      (r: ReturnType<typeof normalizeSettings>) => {
        expect(r.tikku).toEqual({ mode: "off", motion: "system" });
        expect(r.privacy.localStorageOnly).toBe(false);
        expect(r.design).toEqual({ syncEnabled: true, uploadOnReconnect: true });
        expect(r.capabilities.artifacts).toBe(true);
        expect(r.version).toBe(4);
      },
    ],
    [
      "version 4 keeps what versions 2 to 4 chose",
      { version: 4, privacy: { localStorageOnly: true }, capabilities: { artifacts: false }, runtime: { contextLength: -5 } },
      (r: ReturnType<typeof normalizeSettings>) => {
        expect(r.privacy.localStorageOnly).toBe(true);
        expect(r.capabilities.artifacts).toBe(false);
        expect(r.runtime.contextLength).toBe(-5);
      },
    ],
    [
      "version 2 with an unusable context length",
      { version: 2, runtime: { contextLength: "big" } },
      (r: ReturnType<typeof normalizeSettings>) => expect(r.runtime.contextLength).toBe(0),
    ],
    [
      "an unknown language, dock icon and mascot mode",
      { general: { language: "de" }, dockIcon: "penguin", tikku: { mode: "calm", motion: "wobbly", animated: false } },
      (r: ReturnType<typeof normalizeSettings>) => {
        expect(r.general.language).toBe("ru");
        expect(r.dockIcon).toBe("default");
        expect(r.tikku).toEqual({ mode: "working", motion: "reduced" });
      },
    ],
    [
      "the older quick-access choice and a blank runtime address",
      { desktop: { quickAccessShortcut: "double-option" }, runtime: { baseUrl: "   " } },
      (r: ReturnType<typeof normalizeSettings>) => {
        expect(r.desktop.quickAccessShortcut).toBe("CommandOrControl+Shift+Space");
        expect(r.runtime.baseUrl).toBe("http://localhost:8100");
      },
    ],
    [
      "a runtime address with blanks around it, other runtime keys kept",
      { runtime: { baseUrl: " http://127.0.0.1:9000 ", logLevel: "debug" } },
      (r: ReturnType<typeof normalizeSettings>) => {
        expect(r.runtime.baseUrl).toBe("http://127.0.0.1:9000");
        expect(r.runtime.logLevel).toBe("debug");
        expect(r.runtime.idleUnloadMinutes).toBe(10);
      },
    ],
    ["a list, not a record", [1, 2], (r: ReturnType<typeof normalizeSettings>) => expect(r).toEqual(defaultSettings())],
    ["nothing stored", null, (r: ReturnType<typeof normalizeSettings>) => expect(r).toEqual(defaultSettings())],
  ])("%s", (_name, input, check) => {
    check(normalizeSettings(input));
  });
});

describe("the stored record", () => {
  test("an unreadable record is replaced by the defaults", () => {
    localStorage.setItem(STORAGE_KEYS.settings, "{not json");
    expect(readSettings()).toEqual(defaultSettings());
    expect(stored()).toMatchObject({ version: 4, appearance: "system" });
  });

  test("the older key is moved to the new one before the first read", () => {
    localStorage.setItem(STORAGE_KEYS.legacyKavorentSettings, JSON.stringify({ appearance: "dark" }));
    expect(readSettings().appearance).toBe("dark");
    expect(localStorage.getItem(STORAGE_KEYS.legacyKavorentSettings)).toBeNull();
    expect(stored().appearance).toBe("dark");
  });

  test.each([
    ["before the marker 8192 becomes automatic", null, 8192, 0],
    ["after the marker 8192 stays", "1", 8192, 8192],
    ["before the marker another length stays", null, 4096, 4096],
  ])("context length: %s", (_name, marker, length, expected) => {
    if (marker !== null) localStorage.setItem(STORAGE_KEYS.contextAutoMigrated, marker);
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ version: 4, runtime: { contextLength: length } }));
    expect(readSettings().runtime.contextLength).toBe(expected);
    expect(localStorage.getItem(STORAGE_KEYS.contextAutoMigrated)).toBe("1");
    resetSettingsCache();
    expect(readSettings().runtime.contextLength).toBe(expected);
  });

  test("a change sets one path, normalises, stores and tells subscribers", () => {
    const seen: string[] = [];
    const stop = subscribeSettings((record) => seen.push(record.general.language));
    updateSettings("general.language", "de");
    updateSettings("general.language", "en");
    stop();
    expect(seen).toEqual(["ru", "en"]);
    expect(stored().general).toEqual({ language: "en" });
  });

  test("model providers live per account and are swapped with it", () => {
    setSessionUser({ id: "ann" });
    updateSettings("modelProviders", { openai: { apiKeyName: "work" } });
    expect(stored()).not.toHaveProperty("modelProviders");
    expect(JSON.parse(localStorage.getItem(`${STORAGE_KEYS.modelProviders}:ann`)!)).toEqual({
      openai: { apiKeyName: "work" },
    });
    setSessionUser({ id: "bob" });
    expect(readSettings().modelProviders).toEqual({});
    setSessionUser({ id: "ann" });
    expect(readSettings().modelProviders).toEqual({ openai: { apiKeyName: "work" } });
  });

  test("another tab's change arrives through the storage event", () => {
    readSettings();
    const seen: string[] = [];
    const stop = subscribeSettings((record) => seen.push(record.appearance));
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ version: 4, appearance: "light" }));
    window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEYS.settings }));
    window.dispatchEvent(new StorageEvent("storage", { key: "unrelated" }));
    stop();
    expect(seen).toEqual(["light"]);
  });
});

describe("shortcut lists", () => {
  test.each([
    ["CommandOrControl+Shift+V", ["none", "CommandOrControl+Shift+Space", "CommandOrControl+Alt+Space", "CommandOrControl+Alt+V"]],
    ["none", ["none", "CommandOrControl+Shift+Space", "CommandOrControl+Alt+Space", "CommandOrControl+Shift+V", "CommandOrControl+Alt+V"]],
  ])("the other shortcut holding %s", (other, expected) => {
    expect(shortcutChoices(other)).toEqual(expected);
  });

  test.each([
    ["none", false, "Не назначено"],
    ["CommandOrControl+Shift+Space", false, "Ctrl+Shift+Space"],
    ["CommandOrControl+Alt+V", false, "Ctrl+Alt+V"],
    ["CommandOrControl+Shift+Space", true, "⌘⇧Space"],
  ])("%s shown (mac %s) as %s", (value, mac, label) => {
    expect(shortcutLabel(value, mac)).toBe(label);
  });
});
