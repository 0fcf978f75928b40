// Which attempt records were already relayed to the model-step log, per
// run: the attempts whose started record went out and those whose final
// record did. Kept in page storage, so a reload sends none twice. At most
// 100 runs (the least recently touched dropped first).
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";

export const RUNS_LIMIT = 100;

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

// The marks of one run, read once: `has` answers from memory, `mark` notes
// a record as relayed and writes the marks at once (before the record is
// sent: a record goes out at most once, even when the page closes while it
// is on its way). The least recently touched runs beyond 100 are dropped
// whole, never single ids of a run.
export interface RunMarks {
  has(kind: RecordKind, attemptId: string): boolean;
  mark(kind: RecordKind, attemptId: string, now: number): void;
}

export function runMarks(runId: string): RunMarks {
  const runs = read();
  const entry = runs[runId] ?? { started: [], final: [], at: 0 };
  const sets = { started: new Set(entry.started), final: new Set(entry.final) };
  return {
    has: (kind, attemptId) => sets[kind].has(attemptId),
    mark(kind, attemptId, now) {
      if (sets[kind].has(attemptId)) return;
      sets[kind].add(attemptId);
      entry[kind].push(attemptId);
      entry.at = now;
      runs[runId] = entry;
      const kept = Object.entries(runs)
        .sort((x, y) => y[1].at - x[1].at)
        .slice(0, RUNS_LIMIT);
      writeJson(STORAGE_KEYS.agentDiagnostics, { version: 1, runs: Object.fromEntries(kept) });
    },
  };
}
