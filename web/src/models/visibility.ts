// Which models of a cloud catalogue the user wants to see, per account under
// "zendrik-desktop.model-visibility.v1:<account>". A catalogue is keyed by
// the JSON text of [provider, origin + path without trailing "/"], with the
// GigaChat scope as a third element; a catalogue without an entry shows all
// its models. The relay and GigaChat proxies listen on a new port every
// start, so an entry of a loopback proxy also matches the same proxy path
// on another port.
import { STORAGE_KEYS } from "../frame/storage/keys";
import { GIGA_SCOPES, DEFAULT_GIGA_SCOPE, type ProviderId } from "./providers";

export const VISIBILITY_KEY = STORAGE_KEYS.modelVisibility;
export const VISIBILITY_EVENT = "zendrik:model-visibility-changed";
export const FILTERED_PROVIDERS: readonly ProviderId[] = ["api", "gigachat", "reziv", "timeweb"];

export type VisibilityRecord = Record<string, { enabled: string[] }>;

function catalogBase(base: string): string {
  try {
    const url = new URL(base);
    return `${url.origin}${url.pathname.replace(/\/+$/, "")}`;
  } catch {
    return base.replace(/\/+$/, "");
  }
}

export function catalogKey(provider: ProviderId, base: string, scope?: string): string {
  const parts = [provider, catalogBase(base)];
  if (scope) parts.push(scope);
  return JSON.stringify(parts);
}

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

// The port-free form of a loopback proxy base, or null for other bases.
function proxyPath(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return null;
  }
  if (!LOOPBACK.has(url.hostname)) return null;
  const first = url.pathname.split("/").filter(Boolean)[0] ?? "";
  if (!/^[0-9a-f]{16}$/i.test(first) && !GIGA_SCOPES.includes(first as never)) return null;
  return `${url.protocol}//${url.hostname}${url.pathname.replace(/\/+$/, "")}`;
}

function parseKey(key: string): [string, string, string?] | null {
  try {
    const parts = JSON.parse(key);
    if (Array.isArray(parts) && parts.length >= 2 && parts.every((p) => typeof p === "string")) {
      return parts as [string, string, string?];
    }
  } catch {
    // not one of ours
  }
  return null;
}

// The entry that governs a catalogue, or undefined (everything visible).
export function findEntry(
  record: VisibilityRecord,
  provider: ProviderId,
  base: string,
  scope?: string,
): { enabled: string[] } | undefined {
  const exact = record[catalogKey(provider, base, scope)];
  if (exact) return exact;
  const wantedProxy = proxyPath(catalogBase(base));
  const wantedScope = scope ?? DEFAULT_GIGA_SCOPE;
  for (const [key, entry] of Object.entries(record)) {
    const parts = parseKey(key);
    if (!parts || parts[0] !== provider) continue;
    const [, entryBase, entryScope] = parts;
    const scopeMatches =
      provider === "gigachat" ? (entryScope ?? DEFAULT_GIGA_SCOPE) === wantedScope : entryScope === scope;
    if (!scopeMatches) continue;
    if (entryBase === catalogBase(base)) return entry;
    if (wantedProxy !== null && proxyPath(entryBase) === wantedProxy) return entry;
  }
  return undefined;
}

export function isVisible(
  record: VisibilityRecord,
  provider: ProviderId,
  base: string,
  scope: string | undefined,
  modelId: string,
): boolean {
  if (!FILTERED_PROVIDERS.includes(provider)) return true;
  const entry = findEntry(record, provider, base, scope);
  return entry === undefined || entry.enabled.includes(modelId);
}

export function storageKeyFor(account: string): string {
  return `${VISIBILITY_KEY}:${encodeURIComponent(account)}`;
}

export function readVisibility(storage: Storage, account: string): VisibilityRecord {
  try {
    const parsed = JSON.parse(storage.getItem(storageKeyFor(account)) ?? "{}");
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

// Writes the enabled models of one catalogue and tells the other views.
export function writeVisibility(
  storage: Storage,
  account: string,
  provider: ProviderId,
  base: string,
  scope: string | undefined,
  enabled: string[],
): VisibilityRecord {
  const record = readVisibility(storage, account);
  const key = catalogKey(provider, base, scope);
  // An older port's entry of the same proxy is replaced, not kept beside it.
  for (const other of Object.keys(record)) {
    const parts = parseKey(other);
    if (other !== key && parts && findEntry({ [other]: record[other] }, provider, base, scope)) delete record[other];
  }
  record[key] = { enabled: [...new Set(enabled)] };
  storage.setItem(storageKeyFor(account), JSON.stringify(record));
  if (typeof window !== "undefined") {
    window.dispatchEvent(new CustomEvent(VISIBILITY_EVENT, { detail: { account } }));
  }
  return record;
}
