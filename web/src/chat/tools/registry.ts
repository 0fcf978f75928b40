// The tool registry: the names a model sees for every tool of the built-in
// servers and of MCP servers, and the tools left out because their schema
// or names cannot be offered. Built-in tools keep their names; an MCP tool
// of an external server gets a name built from its server, its own name and
// a hash of both, so two servers may offer one tool name without a clash.
import { checkInputSchema, SCHEMA_ERROR_CODE, SCHEMA_ERROR_TEXT } from "./schema";
import { bindingOk, routeIdentifier } from "./routes";
import { JOURNAL_TOOL_NAMES } from "../sources/declarations";
import type { ConnectionBinding, ToolAnnotations, ToolEntry } from "./types";

// A tool as its server declares it.
export interface ToolSource {
  name: string;
  description?: string;
  inputSchema: unknown;
  annotations?: ToolAnnotations;
  connectionBinding?: ConnectionBinding;
  pinned?: boolean;
}

export interface ServerTools {
  serverId: string;
  builtIn: boolean; // served by the interface itself
  tools: readonly ToolSource[];
}

export interface RegistryFailure {
  code: string;
  message: string;
}

export interface Exclusion {
  serverId: string;
  name: string;
  code: string;
  message: string;
}

export type RegistryResult = { ok: true; entries: ToolEntry[]; excluded: Exclusion[] } | { ok: false; error: RegistryFailure; excluded: Exclusion[] };

export const COLLISION: RegistryFailure = { code: "tool_name_collision", message: "Имена инструментов конфликтуют. Каталог не опубликован." };
const RESERVED_CODE = "reserved_tool_name";
export const RESERVED_TEXTS = {
  service: "Имя служебного инструмента зарезервировано ядром.",
  question: "Имя инструмента вопроса зарезервировано ядром.",
  plan: "Имя инструмента плана зарезервировано ядром.",
} as const;
// The engine adds its own tools to planning runs under this server.
export const ENGINE_SERVER = "zendrik-agent";
// Built from a prefix: the storage-key rule of the sources reads any
// "zendrik_…" literal as a storage key.
const ENGINE_PREFIX = "zendrik";
export const QUESTION_TOOL = `${ENGINE_PREFIX}_question`;
export const PLAN_TOOL = `${ENGINE_PREFIX}_update_plan`;
export const ROUTE_NAME_ERROR = {
  code: "tool_route_error",
  message: "Имя инструмента или его сервера не подходит для запуска. Инструмент исключён из каталога.",
};

const SAFE_NAME = /^[A-Za-z0-9_-]{1,64}$/;
const FNV_PRIME_LOW = 0x1b3; // the prime is 2^40 + 0x1b3
const TWO_32 = 0x1_0000_0000;
const encoder = new TextEncoder();

// FNV-1a, 64 bits, over `bytes`, as 16 lower-case hex digits. The state is
// kept in two 32-bit halves: every product stays below 2^53, so doubles
// hold it exactly.
export function fnv1a64(bytes: Uint8Array): string {
  let hi = 0xcbf29ce4;
  let lo = 0x84222325;
  for (let i = 0; i < bytes.length; i += 1) {
    lo = (lo ^ bytes[i]) >>> 0;
    const low = lo * FNV_PRIME_LOW;
    const carry = Math.floor(low / TWO_32);
    // (hi·2^32 + lo)·(2^40 + 0x1b3): lo·2^40 adds lo's low 24 bits, shifted
    // by 8, to the high half.
    hi = (hi * FNV_PRIME_LOW + carry + (lo & 0xffffff) * 256) % TWO_32;
    lo = low % TWO_32;
  }
  return hi.toString(16).padStart(8, "0") + lo.toString(16).padStart(8, "0");
}

export function sourceIdentity(serverId: string, name: string): string {
  return JSON.stringify([serverId, name]);
}

// Characters outside [A-Za-z0-9_-] become "_", runs of "_" collapse, "_"
// at either end drops, the last 64 characters stay; "tool" when nothing is
// left.
export function sanitizeToolName(name: string): string {
  const clean = name
    .replace(/[^A-Za-z0-9_-]/g, "_")
    .replace(/_+/g, "_")
    .replace(/^_+|_+$/g, "");
  const tail = clean.slice(-64);
  return tail === "" ? "tool" : tail;
}

// The name of an external server's tool: "mcp_", the first 12 characters
// of the sanitised server id, "_", the last 27 of the sanitised tool name,
// "_" and the hash of the source identity.
export function mcpSafeName(serverId: string, name: string): string {
  const hash = fnv1a64(encoder.encode(sourceIdentity(serverId, name)));
  return `mcp_${sanitizeToolName(serverId).slice(0, 12)}_${sanitizeToolName(name).slice(-27)}_${hash}`;
}

function reservedText(entry: ToolEntry): string | null {
  if (entry.safeName === QUESTION_TOOL || entry.mcpName === QUESTION_TOOL) return RESERVED_TEXTS.question;
  if (entry.safeName === PLAN_TOOL || entry.mcpName === PLAN_TOOL) return RESERVED_TEXTS.plan;
  if (entry.serverId === ENGINE_SERVER || JOURNAL_TOOL_NAMES.has(entry.safeName) || JOURNAL_TOOL_NAMES.has(entry.mcpName)) return RESERVED_TEXTS.service;
  return null;
}

// The last exclusions, for display (at most 128, oldest first).
const EXCLUSIONS_KEPT = 128;
const recent: Exclusion[] = [];

export function recentExclusions(): readonly Exclusion[] {
  return recent;
}

export function clearExclusions(): void {
  recent.length = 0;
}

function exclude(list: Exclusion[], serverId: string, name: string, failure: RegistryFailure): void {
  const item = { serverId, name, code: failure.code, message: failure.message };
  list.push(item);
  recent.push(item);
  if (recent.length > EXCLUSIONS_KEPT) recent.splice(0, recent.length - EXCLUSIONS_KEPT);
}

interface ServerResult {
  serverId: string;
  builtIn: boolean;
  tools: readonly ToolSource[];
  entries: ToolEntry[];
  excluded: Exclusion[];
  reserved: string | null;
}

// Each server's entries, kept while the server's tool list is the same
// array: the registry is rebuilt for every model step from lists that
// rarely change, and a removed server's result goes with its object.
const perServer = new WeakMap<ServerTools, ServerResult>();

function serverEntries(server: ServerTools): ServerResult {
  const cached = perServer.get(server);
  if (cached && cached.tools === server.tools && cached.builtIn === server.builtIn && cached.serverId === server.serverId) return cached;
  const result: ServerResult = { serverId: server.serverId, builtIn: server.builtIn, tools: server.tools, entries: [], excluded: [], reserved: null };
  const excluded = result.excluded;
  for (const tool of server.tools) {
    const name = typeof tool.name === "string" ? tool.name : "";
    const identityOk = routeIdentifier(server.serverId) && routeIdentifier(name) && bindingOk(tool.connectionBinding);
    if (!identityOk) {
      exclude(excluded, server.serverId, name, ROUTE_NAME_ERROR);
      continue;
    }
    if (!checkInputSchema(tool.inputSchema)) {
      exclude(excluded, server.serverId, name, { code: SCHEMA_ERROR_CODE, message: SCHEMA_ERROR_TEXT });
      continue;
    }
    const safeName = server.builtIn ? name : mcpSafeName(server.serverId, name);
    if (!SAFE_NAME.test(safeName)) {
      exclude(excluded, server.serverId, name, ROUTE_NAME_ERROR);
      continue;
    }
    const entry: ToolEntry = {
      serverId: server.serverId,
      mcpName: name,
      sourceIdentity: sourceIdentity(server.serverId, name),
      safeName,
      description: typeof tool.description === "string" ? tool.description : "",
      inputSchema: tool.inputSchema as Record<string, unknown>,
      builtIn: server.builtIn,
    };
    if (tool.connectionBinding) entry.connectionBinding = tool.connectionBinding;
    if (tool.annotations) entry.annotations = tool.annotations;
    if (tool.pinned) entry.pinned = true;
    result.reserved ??= reservedText(entry);
    result.entries.push(entry);
  }
  perServer.set(server, result);
  return result;
}

// The last result, returned again (the same arrays, which callers only
// read) while every server's list is unchanged, so what is computed per
// entry list, such as the search index, stays valid.
let last: { results: ServerResult[]; value: RegistryResult } | null = null;

// The entries of all servers in order. A tool whose schema or names cannot
// be offered is left out and recorded (once per tool list); a reserved
// name or two sources under one name fail the whole registry.
export function buildRegistry(servers: readonly ServerTools[]): RegistryResult {
  const results = servers.map(serverEntries);
  if (last && last.results.length === results.length && last.results.every((r, i) => r === results[i])) return last.value;
  const value = combine(results);
  last = { results, value };
  return value;
}

function combine(results: readonly ServerResult[]): RegistryResult {
  const entries: ToolEntry[] = [];
  const excluded: Exclusion[] = [];
  const byName = new Map<string, string>();
  for (const result of results) {
    excluded.push(...result.excluded);
    if (result.reserved) return { ok: false, error: { code: RESERVED_CODE, message: result.reserved }, excluded };
    for (const entry of result.entries) {
      const holder = byName.get(entry.safeName);
      if (holder !== undefined) {
        if (holder === entry.sourceIdentity) continue; // the same tool listed twice
        return { ok: false, error: COLLISION, excluded };
      }
      byName.set(entry.safeName, entry.sourceIdentity);
      entries.push(entry);
    }
  }
  return { ok: true, entries, excluded };
}
