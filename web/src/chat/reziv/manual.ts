// The manual road: a JSON template with the run's attempts and empty usage,
// which the user fills from Reziv's history, and the check of what comes
// back before it is sent as a "manual" batch. Costs are taken only in
// roubles; anything the kernel would refuse is refused here first.
import { HistoryError } from "./texts";
import {
  LIMITS, USAGE_KEYS, costOf, currencyOf, emptyUsage, object, providerId, tokenCount,
  type Attempt, type HistoryBatch, type HistoryRecord, type Usage,
} from "./records";

const RECORD_KEYS = ["generationId", "requestId", "currency", "usage"];
const encoder = new TextEncoder();

export function historyTemplate(profile: string, attempts: readonly Attempt[]): string {
  const template = {
    version: 1,
    profile,
    records: attempts.slice(0, LIMITS.records).map((a) => ({ generationId: a.generationId, requestId: a.requestId, currency: "RUB", usage: emptyUsage() })),
  };
  return JSON.stringify(template, null, 2);
}

const invalid = () => new HistoryError("history_metadata");
const sameKeys = (o: Record<string, unknown>, keys: readonly string[]) => Object.keys(o).length === keys.length && keys.every((k) => k in o);

function usageOf(value: unknown, currency: string | null): Usage {
  const u = object(value);
  if (!u || !Object.keys(u).every((k) => k === "costRub" || (USAGE_KEYS as readonly string[]).includes(k))) throw invalid();
  const usage = emptyUsage();
  for (const key of USAGE_KEYS) {
    if (u[key] === undefined || u[key] === null) continue;
    const n = tokenCount(u[key]);
    if (n === null) throw invalid();
    usage[key] = n;
  }
  if (u.costRub !== undefined && u.costRub !== null) {
    const cost = costOf(u.costRub);
    // A cost in any other currency is not comparable with the accounting.
    if (cost === null || currency !== "RUB") throw invalid();
    usage.costRub = cost;
  }
  return usage;
}

function recordOf(value: unknown): HistoryRecord {
  const r = object(value);
  if (!r || !sameKeys(r, RECORD_KEYS)) throw invalid();
  const ids = [r.generationId, r.requestId].map((id) => (id === null ? null : (providerId(id) ?? false)));
  if (ids.includes(false) || (ids[0] === null && ids[1] === null)) throw invalid();
  const currency = r.currency === null ? null : currencyOf(r.currency);
  if (currency === null && r.currency !== null) throw invalid();
  return { generationId: ids[0] as string | null, requestId: ids[1] as string | null, currency, usage: usageOf(r.usage, currency) };
}

// The user's filled template as a batch; a HistoryError when the text is
// too large or anything in it does not fit.
export function importedBatch(text: string): HistoryBatch {
  if (encoder.encode(text).length > LIMITS.importBytes) throw invalid();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw invalid();
  }
  const o = object(parsed);
  if (!o || o.version !== 1 || typeof o.profile !== "string" || encoder.encode(o.profile).length > LIMITS.profileBytes) throw invalid();
  if (!Array.isArray(o.records) || o.records.length > LIMITS.records) throw invalid();
  return { version: 1, profile: o.profile, source: "manual", records: o.records.map(recordOf), readOperations: 0, status: "complete" };
}
