// The account key of the interface: the signed-in user's id, else the
// e-mail, else "local"; no user gives none. Per-account storage keys are the
// owner's key, ":" and the account key.
import { readJson, writeJson } from "./storage/local";

export interface UserRecord {
  id?: unknown;
  email?: unknown;
  [key: string]: unknown;
}

function asKeyText(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  if (typeof value === "number" || typeof value === "bigint") return String(value);
  return null;
}

export function accountKeyOf(user: UserRecord | null | undefined): string | null {
  if (!user) return null;
  return asKeyText(user.id) ?? asKeyText(user.email) ?? "local";
}

type Listener = (key: string | null) => void;
let current: string | null = null;
const listeners = new Set<Listener>();

export function currentAccountKey(): string | null {
  return current;
}

// Replaces the current key from the session's user; subscribers hear only
// real changes.
export function setSessionUser(user: UserRecord | null | undefined): void {
  const next = accountKeyOf(user);
  if (next === current) return;
  current = next;
  for (const listener of [...listeners]) listener(next);
}

export function subscribeAccountKey(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function accountStorageKey(key: string, account: string): string {
  return `${key}:${account}`;
}

export function readAccountValue<T>(key: string, fallback: T): T {
  if (current === null) return fallback;
  return readJson(accountStorageKey(key, current), fallback);
}

export function writeAccountValue(key: string, value: unknown): boolean {
  if (current === null) return false;
  return writeJson(accountStorageKey(key, current), value);
}
