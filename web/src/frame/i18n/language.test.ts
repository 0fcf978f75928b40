import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { readSettings, resetSettingsCache, subscribeSettings } from "../../settings/store";
import { applyLanguage, currentLanguage, storedLanguage, switchLanguage } from "./language";

// The settings write is the next task's: the tests run that task themselves.
beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  applyLanguage("ru");
  document.body.replaceChildren();
  resetSettingsCache();
  localStorage.clear();
});

describe("language switch", () => {
  test("the page changes at once and the settings record follows; the last of quick switches is kept", () => {
    document.body.innerHTML = "<span>Настройки</span>";
    const seen: string[] = [];
    const stop = subscribeSettings((record) => seen.push(record.general.language));
    switchLanguage("en");
    expect(document.body.textContent).toBe("Settings");
    expect(document.documentElement.lang).toBe("en");
    expect(currentLanguage()).toBe("en");
    switchLanguage("ru");
    switchLanguage("en");
    expect(seen).toEqual([]);
    vi.runAllTimers();
    stop();
    expect(storedLanguage()).toBe("en");
    expect(seen).toEqual(["en"]);
    expect(readSettings().general.language).toBe("en");
  });

  test("a language chosen in the settings meanwhile is the one stored", () => {
    switchLanguage("en");
    applyLanguage("ru", true);
    expect(storedLanguage()).toBe("ru");
    vi.runAllTimers();
    expect(storedLanguage()).toBe("ru");
    expect(currentLanguage()).toBe("ru");
  });
});
