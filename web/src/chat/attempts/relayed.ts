// Which attempt records were already relayed to the model-step log, per
// run: the attempts whose started record went out and those whose final
// record did. Kept in page storage, so a reload sends none twice. At most
// 100 runs (the least recently touched dropped first) and 4,096 ids per
// list.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";

export const RUNS_LIMIT = 100;
export const IDS_LIMIT = 4096;

export type RecordKind = "started" | "final";

interface RunEntry {
  started: string[];
  final: string[];
  at: number;
}

type Record_ = Record<string, RunEntry>;

const ids = (value: unknown) => (Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);

function read(): Record_ {
  const raw = readJson<unknown>(STORAGE_KEYS.agentDiagnostics, null);
  const runs = raw && typeof raw === "object" && !Array.isArray(raw) ? ((raw as { runs?: unknown }).runs as Record<string, unknown> | undefined) : undefined;
  const out: Record_ = {};
  if (!runs || typeof runs !== "object") return out;
  for (const [runId, entry] of Object.entries(runs)) {
    const e = (entry ?? {}) as Partial<RunEntry>;
    out[runId] = { started: ids(e.started), final: ids(e.final), at: typeof e.at === "number" ? e.at : 0 };
  }
  return out;
}

export function wasRelayed(runId: string, kind: RecordKind, attemptId: string): boolean {
  return read()[runId]?.[kind].includes(attemptId) ?? false;
}

// Notes the record as relayed (before it is sent: a record is sent at most
// once, even when the page closes while it is on its way).
export function markRelayed(runId: string, kind: RecordKind, attemptId: string, now: number): void {
  const runs = read();
  const entry = runs[runId] ?? { started: [], final: [], at: now };
  if (!entry[kind].includes(attemptId)) entry[kind] = [...entry[kind], attemptId].slice(-IDS_LIMIT);
  entry.at = now;
  runs[runId] = entry;
  const kept = Object.entries(runs)
    .sort((a, b) => b[1].at - a[1].at)
    .slice(0, RUNS_LIMIT);
  writeJson(STORAGE_KEYS.agentDiagnostics, { version: 1, runs: Object.fromEntries(kept) });
}
