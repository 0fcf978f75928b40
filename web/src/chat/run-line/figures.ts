// The figures of the run line and its dialogs, read from what the engine
// answers: every field is checked before it is shown, and a missing or
// malformed field leaves its figure out rather than showing a wrong one.
import { formatDuration } from "../activity/plural";
import type { ExecutionBudget } from "../execution-budget";
import { DETAIL_TEXTS, JOB_STATES, LINE_TEXTS, STORAGE_TEXTS } from "./texts";

type Json = Record<string, unknown>;

const object = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});
const count = (value: unknown): number | null => (typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null);
const amount = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);
const first = <T>(...values: (T | null)[]): T | null => values.find((v) => v !== null) ?? null;

const NBSP = "\u00a0";
const MIB = 1024 * 1024;

// A whole number with Russian digit grouping: "4 096", "1 234 567".
export function groupDigits(n: number): string {
  const sign = n < 0 ? "-" : "";
  return sign + String(Math.trunc(Math.abs(n))).replace(/\B(?=(\d{3})+(?!\d))/g, NBSP);
}

// Roubles with 2 to 8 decimals and the sign; a positive amount too small
// for 8 decimals shows as below the smallest one.
export function costText(rub: number): string {
  if (rub > 0 && rub < 0.00000001) return "< 0.00000001 ₽";
  const [whole, decimals] = rub.toFixed(8).split(".");
  return `${groupDigits(Number(whole))}.${decimals.replace(/0{1,6}$/, "")} ₽`;
}

// Bytes as whole MiB, rounded up so a used byte never shows as none.
export const mebibytes = (bytes: number) => Math.ceil(bytes / MIB);

export interface StoragePool {
  usedBytes: number;
  limitBytes: number;
  usedBlocks: number | null;
  limitBlocks: number | null;
}

export interface StorageFigures {
  primary: StoragePool | null;
  archive: StoragePool | null;
  reservedBytes: number | null;
}

function poolOf(value: unknown): StoragePool | null {
  const p = object(value);
  const usedBytes = first(count(p.usedBytes), count(p.bytes));
  const limitBytes = first(count(p.limitBytes), count(p.quotaBytes));
  if (usedBytes === null || limitBytes === null) return null;
  return { usedBytes, limitBytes, usedBlocks: first(count(p.usedBlocks), count(p.blocks)), limitBlocks: first(count(p.limitBlocks), count(p.quotaBlocks)) };
}

// The result store's figures from a ResultStorage answer (also an answer
// that carries them under `storage`); null when it holds none.
export function storageOf(answer: unknown): StorageFigures | null {
  const a = object(answer);
  const s = a.primary !== undefined ? a : object(a.storage);
  const figures = { primary: poolOf(s.primary), archive: poolOf(s.archive), reservedBytes: first(count(s.reservedBytes), count(s.reserved)) };
  return figures.primary || figures.archive ? figures : null;
}

// The runs whose results are pinned, as a storage answer lists them.
export function pinnedRuns(answer: unknown): string[] | null {
  const a = object(answer);
  const list = Array.isArray(a.pinnedRuns) ? a.pinnedRuns : object(a.storage).pinnedRuns;
  return Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : null;
}

// "3 / 256 MiB · 10 / 4 096 блоков".
export function poolText(pool: StoragePool): string {
  const bytes = `${groupDigits(mebibytes(pool.usedBytes))} / ${groupDigits(mebibytes(pool.limitBytes))} MiB`;
  if (pool.usedBlocks === null || pool.limitBlocks === null) return bytes;
  return `${bytes} · ${groupDigits(pool.usedBlocks)} / ${groupDigits(pool.limitBlocks)} ${STORAGE_TEXTS.blocks}`;
}

export interface JobView {
  jobId: string;
  command: string;
  state: string;
  label: string;
  // A server job seen ready, with its address.
  readyUrl: string | null;
  active: boolean;
}

export interface JobQuota {
  records: number;
  limit: number;
  maximum: number;
}

export const jobStateLabel = (state: string) => JOB_STATES[state] ?? state;

export function jobOf(value: unknown): JobView | null {
  const j = object(value);
  if (typeof j.jobId !== "string" || j.jobId === "") return null;
  const state = typeof j.state === "string" ? j.state : "";
  return {
    jobId: j.jobId,
    command: typeof j.command === "string" ? j.command : "",
    state,
    label: jobStateLabel(state),
    readyUrl: j.ready === true && typeof j.url === "string" && j.url !== "" ? j.url : null,
    active: state === "starting" || state === "running",
  };
}

// A Jobs (or IncreaseJobQuota) answer: the run's jobs and the history quota.
export function jobsOf(answer: unknown): { jobs: JobView[]; quota: JobQuota | null } | null {
  const a = object(answer);
  if (!Array.isArray(a.jobs)) return null;
  const q = object(a.quota);
  const [records, limit, maximum] = [count(q.records), count(q.limit), count(q.maximum)];
  return {
    jobs: a.jobs.map(jobOf).filter((j): j is JobView => j !== null),
    quota: records !== null && limit !== null && maximum !== null ? { records, limit, maximum } : null,
  };
}

// A JobOutput page; `more` is the offset to read on from, null at the end.
export function outputPageOf(answer: unknown): { text: string; more: number | null } | null {
  const a = object(answer);
  if (typeof a.text !== "string") return null;
  const next = count(a.nextOffset);
  return { text: a.text, more: a.hasMore === true && next !== null ? next : null };
}

export type EffectOutcome = "changed" | "absent" | "unknown";

const CHANGED = new Set(["changed", "applied", "confirmed", "effect_confirmed", "succeeded", "present"]);
const ABSENT = new Set(["absent", "not_applied", "unchanged", "no_effect", "not_changed"]);

// What a ReconcileEffect answer decided; anything unclear stays unknown.
export function effectOutcomeOf(answer: unknown): EffectOutcome {
  const a = object(answer);
  const r = object(a.reconciliation);
  const word = [a.outcome, a.status, a.decision, r.outcome, r.status, r.decision].find((v) => typeof v === "string") as string | undefined;
  if (word && CHANGED.has(word)) return "changed";
  if (word && ABSENT.has(word)) return "absent";
  return "unknown";
}

// The run's execution record, each field checked on its own.
export interface ExecutionRecord {
  phases: { contract: number; work: number; review: number } | null;
  auxiliary: number;
  retriesRecorded: boolean;
  activeMs: number | null;
  modelMs: number | null;
  // Undefined: not recorded; null: no answer yet.
  firstResponseMs: number | null | undefined;
  attempts: number | null;
  usageReported: number | null;
  costReported: number | null;
  usage: { inputTokens: number | null; outputTokens: number | null; cachedInputTokens: number | null; cacheWriteTokens: number | null; reasoningTokens: number | null; costRub: number | null };
  reservedTokens: number | null;
  modelState: string | null;
}

export function executionOf(value: unknown): ExecutionRecord | null {
  const e = object(value);
  const r = object(e.requests);
  const phaseCounts = [count(r.contract), count(r.work), count(r.review)];
  const phases = phaseCounts.some((n) => n !== null)
    ? { contract: phaseCounts[0] ?? 0, work: phaseCounts[1] ?? 0, review: phaseCounts[2] ?? 0 }
    : null;
  const u = object(e.usage);
  const usage = {
    inputTokens: count(u.inputTokens),
    outputTokens: count(u.outputTokens),
    cachedInputTokens: count(u.cachedInputTokens),
    cacheWriteTokens: count(u.cacheWriteTokens),
    reasoningTokens: count(u.reasoningTokens),
    costRub: amount(u.costRub),
  };
  const first = e.firstResponseMs === null ? null : (count(e.firstResponseMs) ?? undefined);
  const record: ExecutionRecord = {
    phases,
    auxiliary: count(r.auxiliary) ?? 0,
    retriesRecorded: r.retriesRecorded !== false,
    activeMs: count(e.activeMs),
    modelMs: count(e.modelMs),
    firstResponseMs: first,
    attempts: count(e.attempts),
    usageReported: count(u.reportedRequests),
    costReported: count(u.costRequests),
    usage,
    reservedTokens: count(e.reservedTokens),
    modelState: typeof e.modelState === "string" ? e.modelState : null,
  };
  const known = phases !== null || record.activeMs !== null || Object.values(usage).some((v) => v !== null);
  return known ? record : null;
}

const requestTotal = (e: ExecutionRecord) => (e.phases ? e.phases.contract + e.phases.work + e.phases.review : 0) + e.auxiliary;
// The model requests the usage notes count against.
const attemptTotal = (e: ExecutionRecord) => e.attempts ?? requestTotal(e);
const costPartial = (e: ExecutionRecord) => e.costReported !== null && e.costReported < attemptTotal(e);

// The run's cost for the line: the provider's, or the known part of it.
export function costLine(e: ExecutionRecord | null): string | null {
  if (!e || e.usage.costRub === null) return null;
  return costPartial(e) ? `${LINE_TEXTS.counted} ${costText(e.usage.costRub)}` : costText(e.usage.costRub);
}

const MODEL_STATES: Record<string, string> = {
  waiting_first: DETAIL_TEXTS.waitingFirst,
  reasoning: DETAIL_TEXTS.reasoning,
  model_reasoning: DETAIL_TEXTS.reasoning,
  tool_call: DETAIL_TEXTS.toolCall,
  preparing_tools: DETAIL_TEXTS.toolCall,
  answer: DETAIL_TEXTS.answer,
  generating: DETAIL_TEXTS.answer,
};

const milliseconds = (ms: number) => (ms < 1000 ? `${groupDigits(ms)} мс` : formatDuration(ms / 1000));

export interface Details {
  rows: [label: string, value: string][];
  notes: string[];
}

// The rows and notes of "Подробности работы"; `running` adds the model's
// current state, `budget` the limits.
export function detailsOf(e: ExecutionRecord, budget: ExecutionBudget | null, running: boolean): Details {
  const rows: [string, string][] = [];
  const notes: string[] = [];
  const limit = (value: string, max: string | null) => (max === null ? value : `${value} / ${max}`);
  if (e.phases) {
    const label = e.auxiliary > 0 ? DETAIL_TEXTS.reservedRequests : DETAIL_TEXTS.requests;
    const total = `${e.retriesRecorded ? "" : `${DETAIL_TEXTS.atLeast} `}${groupDigits(requestTotal(e))}`;
    rows.push([label, limit(total, budget ? groupDigits(budget.modelRequests) : null)]);
    rows.push([DETAIL_TEXTS.phases, [e.phases.contract, e.phases.work, e.phases.review].map(groupDigits).join(" / ")]);
  }
  if (e.activeMs !== null) rows.push([DETAIL_TEXTS.activeTime, limit(formatDuration(e.activeMs / 1000), budget ? formatDuration(budget.activeMs / 1000) : null)]);
  if (e.modelMs !== null) rows.push([DETAIL_TEXTS.modelTime, formatDuration(e.modelMs / 1000)]);
  if (e.firstResponseMs !== undefined) rows.push([DETAIL_TEXTS.firstResponse, e.firstResponseMs === null ? DETAIL_TEXTS.notYet : milliseconds(e.firstResponseMs)]);
  const tokens: [string, number | null][] = [
    [DETAIL_TEXTS.inputTokens, e.usage.inputTokens],
    [DETAIL_TEXTS.outputTokens, e.usage.outputTokens],
    [DETAIL_TEXTS.reservedTokens, e.reservedTokens],
    [DETAIL_TEXTS.cachedTokens, e.usage.cachedInputTokens],
    [DETAIL_TEXTS.cacheWriteTokens, e.usage.cacheWriteTokens],
    [DETAIL_TEXTS.reasoningTokens, e.usage.reasoningTokens],
  ];
  for (const [label, value] of tokens) if (value !== null) rows.push([label, groupDigits(value)]);
  if (e.usage.costRub !== null) rows.push([costPartial(e) ? DETAIL_TEXTS.knownCost : DETAIL_TEXTS.cost, costText(e.usage.costRub)]);
  if (budget?.spendRub !== undefined) rows.push([DETAIL_TEXTS.spendLimit, costText(budget.spendRub)]);
  if (running && e.modelState && MODEL_STATES[e.modelState]) rows.push([DETAIL_TEXTS.modelState, MODEL_STATES[e.modelState]]);

  if (tokens.some(([, value]) => value !== null)) notes.push(DETAIL_TEXTS.tokensNote);
  if (e.usageReported !== null && e.usageReported < attemptTotal(e)) notes.push(DETAIL_TEXTS.partialUsage);
  if (e.usage.costRub !== null && costPartial(e))
    notes.push(`${DETAIL_TEXTS.partialCost} ${groupDigits(e.costReported!)} / ${groupDigits(attemptTotal(e))}. ${DETAIL_TEXTS.costUnknown}`);
  if (budget?.spendRub !== undefined) notes.push(DETAIL_TEXTS.spendNote);
  return { rows, notes };
}
