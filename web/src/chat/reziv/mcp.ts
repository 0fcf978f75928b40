// Reading a run's usage from Reziv's history over MCP: one HTTP connection
// with the stored token, the history tools only (get_generation, and
// list_generations for attempts it cannot look up), each step first
// admitted by the kernel as an auxiliary "history" request. Within 128
// records, 4 list pages, 36 operations and 45 s in all; whatever was read
// before a limit, a failure or a cancellation still makes the batch.
import type { KernelScope } from "../kernel/requests";
import { HistoryError } from "./texts";
import {
  LIMITS, USAGE_KEYS, costOf, currencyOf, emptyUsage, object, providerId, tokenCount,
  type Attempt, type BatchStatus, type HistoryBatch, type HistoryRecord, type Usage, type UsageKey,
} from "./records";
import { GET_TOOL, LIST_TOOL, historyTools, type HistoryTools } from "./schemas";

export interface McpBridge {
  mcpStartHttpServer(start: { id: string; url: string; bearer: string; timeoutMs: number }): Promise<unknown>;
  mcpListTools(id: string, binding?: unknown): Promise<unknown>;
  mcpCallTool(
    id: string,
    name: string,
    args: unknown,
    options: { signal: AbortSignal; scope: KernelScope; chatId: string; runId: string; operationId: string; connectionBinding: unknown; timeoutMs: number },
  ): Promise<unknown>;
  mcpStopServer(id: string, binding?: unknown): Promise<unknown>;
}

export interface AuxiliaryRequests {
  beginAuxiliary(category: "history", httpAllowance: number, reservationId: string, runId?: string): Promise<unknown>;
}

export interface McpRoadInput {
  runId: string;
  chatId: string;
  scope: KernelScope;
  profile: string;
  upstream: string;
  token: string;
  attempts: readonly Attempt[];
}

export interface McpRoadDeps {
  requests: AuxiliaryRequests;
  mcp: McpBridge;
  signal?: AbortSignal;
  newId?: () => string;
  now?: () => number;
}

export interface McpRoadResult {
  batch: HistoryBatch;
  error: HistoryError | null;
}

// The provider's MCP endpoint beside its API.
export function mcpEndpoint(upstream: string): string {
  return new URL("/mcp", upstream).href;
}

const AUTH = /\b(401|403)\b|unauthori[sz]ed|forbidden|history\.read|нужно войти/i;
const NOT_FOUND = /not[ _]found|не найден/i;
const DEADLINE = /deadline|timed? ?out|took longer than|не отвечает|истекло время/i;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  const o = object(error);
  return o ? `${typeof o.code === "string" ? o.code : ""} ${typeof o.message === "string" ? o.message : ""}` : "";
}

// What an MCP failure means for the reconciliation.
export function mcpFailure(error: unknown): HistoryError {
  if (error instanceof HistoryError) return error;
  const text = errorText(error);
  if (AUTH.test(text)) return new HistoryError("history_auth");
  if (DEADLINE.test(text)) return new HistoryError("history_timeout");
  return new HistoryError("history_transport");
}

function toolText(result: Record<string, unknown>): string {
  const content = Array.isArray(result.content) ? result.content : [];
  const part = content.map(object).find((c) => c?.type === "text" && typeof c.text === "string");
  return part ? (part.text as string) : "";
}

// The data of a tool's answer: its structured content, else its text as
// JSON. A tool error is a failure; an answer that is no JSON breaks the
// contract. A generation not found answers null.
function toolData(result: unknown): unknown {
  const r = object(result);
  if (!r) throw new HistoryError("history_contract");
  if (r.isError === true) {
    const text = toolText(r);
    // A generation the history does not hold is no failure of the road.
    if (NOT_FOUND.test(text)) return null;
    throw mcpFailure(text);
  }
  if (r.structuredContent !== undefined) return r.structuredContent;
  try {
    return JSON.parse(toolText(r));
  } catch {
    throw new HistoryError("history_contract");
  }
}

const pick = (o: Record<string, unknown>, keys: readonly string[]) => {
  for (const key of keys) if (o[key] !== undefined && o[key] !== null) return o[key];
  return undefined;
};

const USAGE_NAMES: Record<UsageKey, readonly string[]> = {
  inputTokens: ["inputTokens", "input_tokens", "prompt_tokens"],
  outputTokens: ["outputTokens", "output_tokens", "completion_tokens"],
  cachedInputTokens: ["cachedInputTokens", "cached_input_tokens", "cached_tokens", "cache_read_tokens"],
  reasoningTokens: ["reasoningTokens", "reasoning_tokens"],
  cacheWriteTokens: ["cacheWriteTokens", "cache_write_tokens", "cache_creation_tokens"],
};

// One generation of the history as a record; a cost counts only in roubles.
export function generationRecord(value: unknown, attempt: Attempt | null): HistoryRecord | null {
  const outer = object(value);
  const g = outer ? (object(outer.generation) ?? object(outer.data) ?? outer) : null;
  if (!g) return null;
  const generationId = providerId(pick(g, ["generation_id", "generationId", "id"])) ?? attempt?.generationId ?? null;
  const requestId = providerId(pick(g, ["request_id", "requestId"])) ?? attempt?.requestId ?? null;
  if (generationId === null && requestId === null) return null;
  const source = object(g.usage) ?? g;
  const usage: Usage = emptyUsage();
  for (const key of USAGE_KEYS) usage[key] = tokenCount(pick(source, USAGE_NAMES[key]));
  const currency = currencyOf(pick(g, ["currency"]) ?? pick(source, ["currency"]));
  const cost = costOf(pick(g, ["costRub", "cost", "total_cost"]) ?? pick(source, ["costRub", "cost", "total_cost"]));
  if (cost !== null && currency === "RUB") usage.costRub = cost;
  return { generationId, requestId, currency, usage };
}

const matches = (record: HistoryRecord, attempt: Attempt) =>
  (attempt.generationId !== null && record.generationId === attempt.generationId) ||
  (attempt.requestId !== null && record.requestId === attempt.requestId);

// Settles with `promise`, or rejects with the signal's reason once it aborts.
function raced<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => (signal.removeEventListener("abort", onAbort), resolve(value)),
      (error: unknown) => (signal.removeEventListener("abort", onAbort), reject(error)),
    );
  });
}

export async function readHistoryMcp(input: McpRoadInput, deps: McpRoadDeps): Promise<McpRoadResult> {
  // Nothing to look up: no connection is made.
  if (input.attempts.length === 0) {
    return { batch: { version: 1, profile: input.profile, source: "mcp", records: [], readOperations: 0, status: "complete" }, error: null };
  }
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const now = deps.now ?? (() => Date.now());
  const deadline = now() + LIMITS.totalMs;
  const stop = new AbortController();
  const onCancel = () => stop.abort(new HistoryError("history_cancelled"));
  if (deps.signal?.aborted) onCancel();
  deps.signal?.addEventListener("abort", onCancel, { once: true });
  const timer = setTimeout(() => stop.abort(new HistoryError("history_timeout")), LIMITS.totalMs);
  const records: HistoryRecord[] = [];
  const serverId = `reziv-history-${newId()}`;
  let operations = 0;
  // The connection's start once sent: whenever it settles, the connection
  // is stopped again, even after the road gave up waiting for it.
  const connection: { starting?: Promise<unknown> } = {};
  let binding: unknown = undefined;

  // One MCP step: inside the limits, admitted by the kernel, then sent.
  async function step<T>(send: (timeoutMs: number) => Promise<T>): Promise<T> {
    if (stop.signal.aborted) throw stop.signal.reason;
    const left = deadline - now();
    if (left <= 0) throw new HistoryError("history_timeout");
    if (operations >= LIMITS.operations) throw new HistoryError("history_limit");
    const admission = object(await raced(deps.requests.beginAuxiliary("history", 1, `history:${newId()}`, input.runId), stop.signal));
    if (admission?.admitted === false) throw new HistoryError("history_limit");
    operations += 1;
    return raced(send(Math.max(100, Math.min(LIMITS.connectMs, left))), stop.signal);
  }
  const call = (name: string, args: Record<string, unknown>) =>
    step((timeoutMs) =>
      deps.mcp.mcpCallTool(serverId, name, args, {
        signal: stop.signal,
        scope: input.scope,
        chatId: input.chatId,
        runId: input.runId,
        operationId: `history:${newId()}`,
        connectionBinding: binding,
        timeoutMs,
      }),
    ).then(toolData, (error: unknown) => {
      throw mcpFailure(error);
    });

  let error: HistoryError | null = null;
  try {
    const init = await step(() => (connection.starting = deps.mcp.mcpStartHttpServer({ id: serverId, url: mcpEndpoint(input.upstream), bearer: input.token, timeoutMs: LIMITS.connectMs })))
      .catch((e: unknown) => {
        throw mcpFailure(e);
      });
    binding = object(init)?._zendrikBinding;
    if (!object(binding)) throw new HistoryError("history_contract");
    const listed = await step(() => deps.mcp.mcpListTools(serverId, binding) as Promise<unknown>).catch((e: unknown) => {
      throw mcpFailure(e);
    });
    const tools = historyTools(listed);
    const rest = await lookUp(tools, input.attempts, call, records);
    await list(tools, rest, call, records);
  } catch (e) {
    error = e instanceof HistoryError ? e : mcpFailure(e);
  } finally {
    clearTimeout(timer);
    deps.signal?.removeEventListener("abort", onCancel);
    if (connection.starting) void connection.starting.then(() => deps.mcp.mcpStopServer(serverId)).catch(() => undefined);
  }
  const status: BatchStatus =
    error === null ? "complete" : error.code === "history_cancelled" ? "cancelled" : error.code === "history_limit" || error.code === "history_timeout" ? "partial" : "failed";
  return {
    batch: { version: 1, profile: input.profile, source: "mcp", records, readOperations: operations, status },
    error,
  };
}

type Call = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// get_generation for every attempt it can look up; answers the attempts
// left for the list.
async function lookUp(tools: HistoryTools, attempts: readonly Attempt[], call: Call, records: HistoryRecord[]): Promise<Attempt[]> {
  const rest: Attempt[] = [];
  for (const attempt of attempts) {
    if (records.some((r) => matches(r, attempt))) continue;
    const byGeneration = attempt.generationId !== null && tools.get.generation;
    const name = byGeneration ? tools.get.generation : attempt.requestId !== null ? tools.get.request : undefined;
    if (!name) {
      rest.push(attempt);
      continue;
    }
    const data = await call(GET_TOOL, { [name]: byGeneration ? attempt.generationId : attempt.requestId });
    const record = data === null ? null : generationRecord(data, attempt);
    if (record && matches(record, attempt) && records.length < LIMITS.records) records.push(record);
  }
  return rest;
}

// list_generations, page after page, for attempts get_generation cannot
// look up.
async function list(tools: HistoryTools, rest: Attempt[], call: Call, records: HistoryRecord[]): Promise<void> {
  if (rest.length === 0 || !tools.list) return;
  let cursor: string | undefined;
  for (let page = 0; ; page += 1) {
    if (page === LIMITS.pages) throw new HistoryError("history_limit");
    const data = object(await call(LIST_TOOL, cursor !== undefined && tools.list.cursor ? { [tools.list.cursor]: cursor } : {}));
    const items = data ? [data.generations, data.items, data.data].find(Array.isArray) : undefined;
    if (!data || !items) throw new HistoryError("history_contract");
    for (const item of items as unknown[]) {
      const record = generationRecord(item, null);
      const attempt = record && rest.find((a) => matches(record, a));
      if (!record || !attempt || records.length >= LIMITS.records) continue;
      records.push(record);
      rest.splice(rest.indexOf(attempt), 1);
    }
    const next = data.nextCursor ?? data.next_cursor;
    if (rest.length === 0 || typeof next !== "string" || next === "" || !tools.list.cursor) return;
    cursor = next;
  }
}
