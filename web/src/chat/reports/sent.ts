// The runs whose error report was sent or saved, kept in page storage as
// runId → the saved report's path (or true when it was only sent), at most
// 200 of them: the oldest are dropped first.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";

export const SENT_LIMIT = 200;

export type SentMark = string | true;

// Entries in the order they were marked, the oldest first: an object keeps
// its keys in insertion order (only integer-like keys would come first, and
// the engine's run ids are not).
type Entries = [string, SentMark][];

function entries(): Entries {
  const raw = readJson<unknown>(STORAGE_KEYS.errorReportsSent, null);
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return [];
  return Object.entries(raw).filter((pair): pair is [string, SentMark] => pair[1] === true || (typeof pair[1] === "string" && pair[1] !== ""));
}

export function sentMark(runId: string): SentMark | null {
  return entries().find(([id]) => id === runId)?.[1] ?? null;
}

export function markSent(runId: string, mark: SentMark): void {
  const kept = entries().filter(([id]) => id !== runId);
  kept.push([runId, mark]);
  writeJson(STORAGE_KEYS.errorReportsSent, Object.fromEntries(kept.slice(-SENT_LIMIT)));
}
