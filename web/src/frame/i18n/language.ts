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

// Shows the page in `language`; `persist` also keeps it in the settings
// record, through the settings store.
export function applyLanguage(language: Language, persist = false): void {
  if (persist) updateSettings("general.language", language);
  const root = document.documentElement;
  root.lang = language;
  root.dataset.locale = localeOf(language);
  if (language === "en") translator.start(document.body);
  else translator.stop();
  if (language === current) return;
  current = language;
  for (const listener of [...listeners]) listener(language);
}

export function t(key: string, values?: Record<string, string | number>): string {
  return textFor(current, key, values);
}
