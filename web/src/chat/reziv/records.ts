// The content-free metadata of a reconciliation: the run's attempts as the
// kernel pages them, the history records and batch sent back, and the
// result the kernel answers. Records and batches take exactly the shape the
// kernel's gate admits: a stray key or a cost in another currency would
// make it refuse the whole batch.

export const LIMITS = {
  records: 128,
  pages: 4,
  operations: 36,
  totalMs: 45_000,
  connectMs: 10_000,
  importBytes: 262_144,
  profileBytes: 8_192,
} as const;

export const USAGE_KEYS = ["inputTokens", "outputTokens", "cachedInputTokens", "reasoningTokens", "cacheWriteTokens"] as const;
export type UsageKey = (typeof USAGE_KEYS)[number];
export type Usage = Record<UsageKey, number | null> & { costRub?: number };

export interface HistoryRecord {
  generationId: string | null;
  requestId: string | null;
  currency: string | null;
  usage: Usage;
}

export type BatchStatus = "complete" | "partial" | "failed" | "cancelled";

export interface HistoryBatch {
  version: 1;
  profile: string;
  source: "mcp" | "manual";
  records: HistoryRecord[];
  readOperations: number;
  status: BatchStatus;
}

export interface Attempt {
  attemptId: string;
  generationId: string | null;
  requestId: string | null;
}

type Json = Record<string, unknown>;
const PROVIDER_ID = /^[A-Za-z0-9\-./:_]{1,256}$/;
const CURRENCY = /^[A-Z]{3}$/;

export const object = (value: unknown): Json | null => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null);
export const providerId = (value: unknown): string | null => (typeof value === "string" && PROVIDER_ID.test(value) ? value : null);
export const currencyOf = (value: unknown): string | null => (typeof value === "string" && CURRENCY.test(value) ? value : null);
export const tokenCount = (value: unknown): number | null => (typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null);
export const costOf = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

export function emptyUsage(): Usage {
  return { inputTokens: null, outputTokens: null, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null };
}

// The first list among the keys an answer may carry it under.
function listIn(value: unknown, keys: readonly string[]): unknown[] {
  if (Array.isArray(value)) return value;
  const o = object(value);
  for (const key of keys) if (o && Array.isArray(o[key])) return o[key] as unknown[];
  return [];
}

// The attempts of an Attempts page that name a provider id.
export function attemptsOf(answer: unknown): Attempt[] {
  const out: Attempt[] = [];
  for (const [i, raw] of listIn(answer, ["attempts", "entries", "items"]).entries()) {
    const a = object(raw);
    if (!a) continue;
    const generationId = providerId(a.providerGenerationId ?? a.generationId);
    const requestId = providerId(a.providerRequestId ?? a.requestId);
    if (generationId === null && requestId === null) continue;
    const attemptId = typeof a.attemptId === "string" ? a.attemptId : typeof a.id === "string" ? a.id : String(i + 1);
    out.push({ attemptId, generationId, requestId });
  }
  return out.slice(0, LIMITS.records);
}

export interface Difference {
  attempt: string;
  field: string;
  local: string;
  history: string;
}

export interface Outcome {
  matched: number;
  ambiguous: number;
  notFound: number;
  unknownCost: number;
  readOperations: number;
  differences: Difference[];
}

const count = (value: unknown) => (typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0);
const shown = (value: unknown) => (value === null || value === undefined ? "—" : typeof value === "object" ? JSON.stringify(value) : String(value));

// The result of a reconciliation: ReconcileHistory's answer, or the saved
// one under "last" of Reconciliations (whose own readOperations count all
// reconciliations of the run). Null when there is none.
export function outcomeOf(answer: unknown): Outcome | null {
  const top = object(answer);
  if (!top) return null;
  const inner = "last" in top ? object(top.last) : (object(top.result) ?? object(top.reconciliation) ?? top);
  if (!inner) return null;
  const counts = object(inner.counts) ?? inner;
  const differences = listIn(inner, ["differences", "mismatches"]).flatMap((raw) => {
    const d = object(raw);
    if (!d || typeof d.field !== "string") return [];
    const attempt = d.attemptId ?? d.generationId ?? d.requestId;
    return [{ attempt: shown(attempt), field: d.field, local: shown(d.local ?? d.localValue), history: shown(d.history ?? d.historyValue) }];
  });
  return {
    matched: count(counts.matched),
    ambiguous: count(counts.ambiguous),
    notFound: count(counts.notFound),
    unknownCost: count(counts.unknownCost ?? counts.costUnknown),
    readOperations: count(top.readOperations ?? inner.readOperations),
    differences,
  };
}
