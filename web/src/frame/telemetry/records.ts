// The telemetry client's records in page storage, read with their repairs:
// a value of the wrong shape reads as the default, queue entries are
// mended or dropped, counts are capped.
import { STORAGE_KEYS } from "../storage/keys";
import { readJson, readText, writeJson, writeText } from "../storage/local";

export const MAX_QUEUE = 300;
export const MAX_COUNT = 10_000_000;

export type Props = Record<string, unknown>;

export interface QueuedEvent {
  id: string;
  name: string;
  at: string;
  props: Props;
}

export interface Counters {
  messages?: number;
  providers?: Record<string, number>;
  views?: Record<string, number>;
  errors?: Record<string, number>;
}

export type CounterMap = "providers" | "views" | "errors";

const INSTALL_ID = /^[0-9a-f-]{36}$/;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function newId(): string {
  return crypto.randomUUID();
}

// The installation id; anything but 36 lower-case hex digits and dashes is
// replaced by a new random one.
export function readInstallId(): string {
  const stored = readText(STORAGE_KEYS.installId);
  if (stored !== null && INSTALL_ID.test(stored)) return stored;
  const fresh = newId();
  writeText(STORAGE_KEYS.installId, fresh);
  return fresh;
}

// An entry as it reads: null when it has no text name; otherwise with its
// id, time and props filled in where missing or unusable.
function mendEvent(entry: unknown, now: () => Date): QueuedEvent | null {
  if (!isObject(entry) || typeof entry.name !== "string") return null;
  return {
    id: typeof entry.id === "string" && entry.id !== "" ? entry.id : newId(),
    name: entry.name,
    at: typeof entry.at === "string" && entry.at !== "" ? entry.at : now().toISOString(),
    props: isObject(entry.props) ? entry.props : {},
  };
}

function sameEntry(mended: QueuedEvent, stored: unknown): boolean {
  return isObject(stored) && stored.id === mended.id && stored.at === mended.at && stored.props === mended.props;
}

// The queue, newest 300; a mended queue is written back so that the ids
// filled in stay the same for the send that takes them.
export function readQueue(now: () => Date = () => new Date()): QueuedEvent[] {
  const stored = readJson<unknown>(STORAGE_KEYS.telemetryQueue, []);
  if (!Array.isArray(stored)) return [];
  let changed = false;
  const mended: QueuedEvent[] = [];
  for (const entry of stored) {
    const event = mendEvent(entry, now);
    if (event === null || !sameEntry(event, entry)) changed = true;
    if (event !== null) mended.push(event);
  }
  const kept = mended.slice(-MAX_QUEUE);
  if (changed || kept.length !== mended.length) writeQueue(kept);
  return kept;
}

export function writeQueue(queue: readonly QueuedEvent[]): boolean {
  return writeJson(STORAGE_KEYS.telemetryQueue, queue.slice(-MAX_QUEUE));
}

function capped(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return null;
  return Math.min(Math.floor(value), MAX_COUNT);
}

function countMap(value: unknown): Record<string, number> | undefined {
  if (!isObject(value)) return undefined;
  const out: Record<string, number> = {};
  for (const [key, count] of Object.entries(value)) {
    const kept = capped(count);
    if (kept !== null) out[key] = kept;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function readCounters(): Counters {
  const stored = readJson<unknown>(STORAGE_KEYS.telemetryCounters, {});
  if (!isObject(stored)) return {};
  const counters: Counters = {};
  const messages = capped(stored.messages);
  if (messages !== null) counters.messages = messages;
  for (const name of ["providers", "views", "errors"] as const) {
    const map = countMap(stored[name]);
    if (map) counters[name] = map;
  }
  return counters;
}

export function writeCounters(counters: Counters): boolean {
  return writeJson(STORAGE_KEYS.telemetryCounters, counters);
}

export function countersEmpty(counters: Counters): boolean {
  return counters.messages === undefined && !counters.providers && !counters.views && !counters.errors;
}

// Adds one to `messages` (no map) or to `map[key]`, capped.
export function bumpCounter(counters: Counters, map: CounterMap | null, key = ""): Counters {
  if (map === null) return { ...counters, messages: Math.min((counters.messages ?? 0) + 1, MAX_COUNT) };
  const current = counters[map] ?? {};
  return { ...counters, [map]: { ...current, [key]: Math.min((current[key] ?? 0) + 1, MAX_COUNT) } };
}

export function readOnce(): Record<string, true> {
  const stored = readJson<unknown>(STORAGE_KEYS.telemetryOnce, {});
  if (!isObject(stored)) return {};
  const out: Record<string, true> = {};
  for (const [name, flag] of Object.entries(stored)) if (flag === true) out[name] = true;
  return out;
}

export function writeOnce(once: Record<string, true>): boolean {
  return writeJson(STORAGE_KEYS.telemetryOnce, once);
}

export function readOpenDay(): string | null {
  return readText(STORAGE_KEYS.telemetryOpenDay);
}

export function writeOpenDay(day: string): boolean {
  return writeText(STORAGE_KEYS.telemetryOpenDay, day);
}

export function readFirstOpen(): string | null {
  const stored = readText(STORAGE_KEYS.telemetryFirstOpen);
  return stored !== null && !Number.isNaN(Date.parse(stored)) ? stored : null;
}

export function writeFirstOpen(at: string): boolean {
  return writeText(STORAGE_KEYS.telemetryFirstOpen, at);
}

// Local-only mode: nothing queued or counted is kept.
export function clearQueueAndCounters(): void {
  writeQueue([]);
  writeCounters({});
}
