// The interface language: "general.language" of the settings record, "ru"
// unless it says "en". The document's lang and data-locale follow it, and
// English is produced by translating the page.
import { updateSettings } from "../../settings/store";
import { readJson } from "../storage/local";
import { STORAGE_KEYS } from "../storage/keys";
import { PageTranslator } from "./page-translator";
import { textFor, type Language } from "./translate";

type Listener = (language: Language) => void;
const listeners = new Set<Listener>();
const translator = new PageTranslator();
let current: Language = "ru";

export function storedLanguage(): Language {
  const settings = readJson<unknown>(STORAGE_KEYS.settings, null) as { general?: { language?: unknown } } | null;
  return settings?.general?.language === "en" ? "en" : "ru";
}

export function currentLanguage(): Language {
  return current;
}

export function localeOf(language: Language): string {
  return language === "en" ? "en-US" : "ru-RU";
}

export function subscribeLanguage(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// A switch whose settings write is still to come (see switchLanguage).
let unsaved: Language | null = null;

// Shows the page in `language`; `persist` also keeps it in the settings
// record, through the settings store.
export function applyLanguage(language: Language, persist = false): void {
  if (persist) {
    unsaved = null;
    updateSettings("general.language", language);
  }
  const root = document.documentElement;
  root.lang = language;
  root.dataset.locale = localeOf(language);
  if (language === "en") translator.start(document.body);
  else translator.stop();
  if (language === current) return;
  current = language;
  for (const listener of [...listeners]) listener(language);
}

// The sidebar's switch: the page changes at once, and the settings record
// (its storage write and the screens that follow settings) follows in the
// next task, so the click shows the other language without waiting for
// them. Switches made before then store the last one; a language chosen
// with `applyLanguage(…, true)` meanwhile wins.
export function switchLanguage(language: Language): void {
  applyLanguage(language);
  if (unsaved === null) setTimeout(saveSwitchedLanguage, 0);
  unsaved = language;
}

function saveSwitchedLanguage(): void {
  const language = unsaved;
  unsaved = null;
  if (language !== null) updateSettings("general.language", language);
}

export function t(key: string, values?: Record<string, string | number>): string {
  return textFor(current, key, values);
}
