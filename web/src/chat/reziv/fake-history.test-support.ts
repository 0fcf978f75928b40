// A fake Reziv history behind the bridge's MCP commands and a fake kernel,
// for the reconciliation's tests: every call is recorded in order, the
// history answers from a table of generations.
import type { HistoryRequests, RezivBridge } from "./actions";

export interface FakeGeneration {
  id: string;
  request_id: string;
  currency?: string;
  usage?: Record<string, unknown>;
  cost?: number;
}

export interface FakeHistoryOptions {
  generations?: FakeGeneration[];
  // The tools the server lists (default: both, declaring generation_id and
  // request_id, list_generations with a cursor).
  tools?: unknown[];
  pageSize?: number;
  startError?: unknown;
  // Admissions refused after this many.
  admit?: number;
  attempts?: unknown[];
  secrets?: Map<string, string>;
  reconcileAnswer?: unknown;
}

export const DEFAULT_TOOLS = [
  {
    name: "get_generation",
    inputSchema: { type: "object", properties: { generation_id: { type: "string" }, request_id: { type: "string" } } },
  },
  { name: "list_generations", inputSchema: { type: "object", properties: { cursor: { type: "string" } } } },
  { name: "delete_generation", inputSchema: { type: "object" } },
];

export function fakeHistory(options: FakeHistoryOptions = {}) {
  const log: [string, ...unknown[]][] = [];
  const generations = options.generations ?? [];
  const secrets = options.secrets ?? new Map<string, string>();
  const pageSize = options.pageSize ?? 2;
  let admissions = 0;
  const text = (value: unknown) => ({ content: [{ type: "text", text: JSON.stringify(value) }] });
  const bridge: RezivBridge = {
    getSecret: async (key) => secrets.get(key) ?? "",
    setSecret: async (key, value) => void secrets.set(key, value),
    deleteSecret: async (key) => void secrets.delete(key),
    mcpStartHttpServer: async (start) => {
      log.push(["start", start]);
      if (options.startError !== undefined) throw options.startError;
      return { protocolVersion: "2025-06-18", _zendrikBinding: { generation: "g1", configDigest: "d1" } };
    },
    mcpListTools: async (id, binding) => {
      log.push(["list", id, binding]);
      return options.tools ?? DEFAULT_TOOLS;
    },
    mcpCallTool: async (_id, name, args, context) => {
      log.push(["call", name, args, { ...context, signal: undefined }]);
      const a = args as Record<string, unknown>;
      if (name === "get_generation") {
        const wanted = a.generation_id ?? a.generationId ?? a.id ?? a.request_id ?? a.requestId;
        const found = generations.find((g) => g.id === wanted || g.request_id === wanted);
        return found ? text(found) : { isError: true, content: [{ type: "text", text: "generation not found" }] };
      }
      if (name === "list_generations") {
        const start = typeof a.cursor === "string" ? Number(a.cursor) : 0;
        const next = start + pageSize;
        return { structuredContent: { generations: generations.slice(start, next), ...(next < generations.length ? { nextCursor: String(next) } : {}) } };
      }
      throw new Error(`unexpected tool ${name}`);
    },
    mcpStopServer: async (id) => void log.push(["stop", id]),
  };
  const requests: HistoryRequests = {
    attempts: async (runId, offset, limit) => {
      log.push(["Attempts", runId, offset, limit]);
      return { attempts: options.attempts ?? [], total: (options.attempts ?? []).length };
    },
    beginAuxiliary: async (category, httpAllowance, reservationId, runId) => {
      log.push(["BeginAuxiliary", category, httpAllowance, reservationId, runId]);
      admissions += 1;
      if (options.admit !== undefined && admissions > options.admit) return { admitted: false, reservationId, code: "budget_exhausted" };
      return { admitted: true, reservationId };
    },
    reconcileHistory: async (runId, reconciliationId, batch) => {
      log.push(["ReconcileHistory", runId, reconciliationId, batch]);
      return options.reconcileAnswer ?? { matched: 1, ambiguous: 0, notFound: 0, unknownCost: 0, readOperations: 0, differences: [] };
    },
    reconciliations: async (runId) => {
      log.push(["Reconciliations", runId]);
      return { last: null, readOperations: 0 };
    },
    snapshot: async (runId) => {
      log.push(["Snapshot", runId]);
      return { id: runId, revision: 7 };
    },
  };
  const of = (kind: string) => log.filter((entry) => entry[0] === kind);
  return { bridge, requests, log, of, secrets };
}
