// The one keeper of the settings record: it alone writes
// "zendrik_desktop_settings_v1". The record is stored without its model
// providers, which live per account and are swapped in whenever the account
// changes. Other tabs' changes arrive through the storage event.
import { accountStorageKey, currentAccountKey, subscribeAccountKey } from "../frame/account";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { readJson, readText, removeKey, writeJson, writeText } from "../frame/storage/local";
import {
  applyContextMarker,
  isObject,
  normalizeSettings,
  withPath,
  type Json,
  type JsonObject,
  type SettingsRecord,
} from "./record";

type Listener = (record: SettingsRecord) => void;
const listeners = new Set<Listener>();
let cached: SettingsRecord | null = null;
let watching = false;

function providersFor(account: string | null): JsonObject {
  if (account === null) return {};
  const stored = readJson<unknown>(accountStorageKey(STORAGE_KEYS.modelProviders, account), {});
  return isObject(stored) ? stored : {};
}

function persist(record: SettingsRecord): void {
  const { modelProviders: _providers, ...rest } = record;
  writeJson(STORAGE_KEYS.settings, rest);
}

// The stored record, read as the first read does: the older key moved to
// the new one, normalised (unreadable → defaults), the one-time context
// change applied, and written back in its normal form.
function load(): SettingsRecord {
  if (readText(STORAGE_KEYS.settings) === null) {
    const legacy = readText(STORAGE_KEYS.legacyKavorentSettings);
    if (legacy !== null && writeText(STORAGE_KEYS.settings, legacy)) removeKey(STORAGE_KEYS.legacyKavorentSettings);
  }
  let record = normalizeSettings(readJson<unknown>(STORAGE_KEYS.settings, null));
  const markerSet = readText(STORAGE_KEYS.contextAutoMigrated) === "1";
  record = applyContextMarker(record, markerSet);
  if (!markerSet) writeText(STORAGE_KEYS.contextAutoMigrated, "1");
  persist(record);
  return { ...record, modelProviders: providersFor(currentAccountKey()) };
}

function notify(record: SettingsRecord): void {
  for (const listener of [...listeners]) listener(record);
}

function watch(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  window.addEventListener("storage", (event) => {
    const account = currentAccountKey();
    const providersKey = account === null ? null : accountStorageKey(STORAGE_KEYS.modelProviders, account);
    if (event.key !== null && event.key !== STORAGE_KEYS.settings && event.key !== providersKey) return;
    cached = null;
    notify(readSettings());
  });
  subscribeAccountKey((account) => {
    if (cached === null) return;
    cached = { ...cached, modelProviders: providersFor(account) };
    notify(cached);
  });
}

export function readSettings(): SettingsRecord {
  watch();
  if (cached === null) cached = load();
  return cached;
}

// Sets one dotted path, normalises and stores. Model providers go to the
// current account's slot (nowhere without an account).
export function updateSettings(path: string, value: Json): SettingsRecord {
  const next = withPath(readSettings(), path, value);
  if (path === "modelProviders" || path.startsWith("modelProviders.")) {
    const account = currentAccountKey();
    if (account !== null) writeJson(accountStorageKey(STORAGE_KEYS.modelProviders, account), next.modelProviders);
    else next.modelProviders = {};
  }
  persist(next);
  cached = next;
  notify(next);
  return next;
}

export function subscribeSettings(listener: Listener): () => void {
  watch();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Forgets the cached record (tests, and the clearing of local data).
export function resetSettingsCache(): void {
  cached = null;
}
