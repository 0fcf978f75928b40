// The user's per-model corrections of what a provider reports: whether the
// model takes tools (absent = as its capabilities say), its context window
// and its output limit. Kept per account, with the account's other model
// records, as an object keyed by model id; stored data that does not fit
// is dropped, never trusted. Earlier versions kept one record for every
// account under the bare key, which now serves only before a sign-in; the
// first signed-in account to read its overrides takes that record over.
import { accountStorageKey, currentAccountKey } from "../frame/account";
import { STORAGE_KEYS } from "../frame/storage/keys";
import { readJson, readText, removeKey, writeJson } from "../frame/storage/local";
import type { ModelEntry } from "./entry";

export const OVERRIDES_EVENT = "zendrik:model-overrides-changed";

export interface ModelOverride {
  tools?: boolean;
  context_size?: number;
  max_output?: number;
}

export type OverrideRecord = Record<string, ModelOverride>;

// Below these a model cannot hold a prompt and an answer; above them the
// number is a typo, not a model.
export const CONTEXT_BOUNDS = { min: 512, max: 10_485_760 } as const;
export const OUTPUT_BOUNDS = { min: 16, max: 1_048_576 } as const;

type Bounds = { readonly min: number; readonly max: number };

function limit(value: unknown, bounds: Bounds): number | undefined {
  return typeof value === "number" && Number.isInteger(value) && value >= bounds.min && value <= bounds.max ? value : undefined;
}

// A limit typed into a field: digits only (spaces allowed between groups),
// within bounds; null for anything else.
export function parseLimit(text: string, bounds: Bounds): number | null {
  const clean = text.replace(/[\s\u00a0]/g, "");
  if (!/^\d{1,9}$/.test(clean)) return null;
  return limit(Number(clean), bounds) ?? null;
}

// One override with its bad parts dropped, or null when nothing is left.
// An output limit that does not fit inside the window it is paired with
// is dropped too.
export function normaliseOverride(raw: unknown): ModelOverride | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const value = raw as Record<string, unknown>;
  const out: ModelOverride = {};
  if (typeof value.tools === "boolean") out.tools = value.tools;
  const context = limit(value.context_size, CONTEXT_BOUNDS);
  if (context !== undefined) out.context_size = context;
  const output = limit(value.max_output, OUTPUT_BOUNDS);
  if (output !== undefined && (context === undefined || output < context)) out.max_output = output;
  return Object.keys(out).length > 0 ? out : null;
}

export function normaliseOverrides(raw: unknown): OverrideRecord {
  const out: OverrideRecord = {};
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  for (const [id, value] of Object.entries(raw)) {
    const override = id.trim() === "" ? null : normaliseOverride(value);
    if (override) out[id] = override;
  }
  return out;
}

// The entries with their overrides laid over: the tool answer as
// `supportsTools`, the window as `context_size` (then confirmed), the
// output limit as both `max_output` and the requested `max_tokens`.
export function applyOverrides(entries: readonly ModelEntry[], record: OverrideRecord): ModelEntry[] {
  return entries.map((entry) => {
    const override = Object.prototype.hasOwnProperty.call(record, entry.id) ? record[entry.id] : undefined;
    if (!override) return entry;
    const next: ModelEntry = { ...entry };
    if (override.tools !== undefined) next.supportsTools = override.tools;
    if (override.context_size !== undefined) {
      next.context_size = override.context_size;
      next.context_confirmed = true;
    }
    if (override.max_output !== undefined) {
      next.max_output = override.max_output;
      next.max_tokens = override.max_output;
    }
    return next;
  });
}

const accountKey = (account: string) => accountStorageKey(STORAGE_KEYS.modelOverrides, account);

// The account's record with the one every account once shared laid under
// it (the account's own overrides win). The shared key goes only once the
// account's record holding both is written; a refused write leaves it for
// the next read to try again, and meanwhile the merged record still counts.
function withShared(account: string, own: OverrideRecord): OverrideRecord {
  const shared = readText(STORAGE_KEYS.modelOverrides);
  if (shared === null) return own;
  let parsed: unknown = {};
  try {
    parsed = JSON.parse(shared);
  } catch {
    // A broken shared record has nothing to hand over.
  }
  const merged = { ...normaliseOverrides(parsed), ...own };
  if (writeJson(accountKey(account), merged)) removeKey(STORAGE_KEYS.modelOverrides);
  return merged;
}

// The signed-in account's overrides. Without an account (before a sign-in)
// the shared record serves, and the first account to sign in takes it
// over. Unreadable storage reads as no overrides.
export function readOverrides(): OverrideRecord {
  const account = currentAccountKey();
  if (account === null) return normaliseOverrides(readJson<unknown>(STORAGE_KEYS.modelOverrides, {}));
  return withShared(account, normaliseOverrides(readJson<unknown>(accountKey(account), {})));
}

// Sets one model's override (null or an empty one removes it) where
// `readOverrides` reads and tells the open views. False when the storage
// refused the write.
export function writeOverride(id: string, override: ModelOverride | null): boolean {
  const account = currentAccountKey();
  const record = readOverrides();
  const clean = override ? normaliseOverride(override) : null;
  if (clean) record[id] = clean;
  else delete record[id];
  const saved = writeJson(account === null ? STORAGE_KEYS.modelOverrides : accountKey(account), record);
  if (saved && typeof window !== "undefined") window.dispatchEvent(new CustomEvent(OVERRIDES_EVENT, { detail: { id } }));
  return saved;
}
