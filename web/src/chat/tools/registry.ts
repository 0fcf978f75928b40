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

function record(item: Exclusion): void {
  recent.push(item);
  if (recent.length > EXCLUSIONS_KEPT) recent.splice(0, recent.length - EXCLUSIONS_KEPT);
}

function exclude(list: Exclusion[], serverId: string, name: string, failure: RegistryFailure): void {
  const item = { serverId, name, code: failure.code, message: failure.message };
  list.push(item);
  record(item);
}

interface ServerResult {
  entries: ToolEntry[];
  excluded: Exclusion[];
  reserved: string | null;
}

// Each server's result, kept while the server's tool list is the same
// array: the registry is rebuilt for every model step from lists that
// rarely change, and a removed server's result goes with its object.
const perServer = new WeakMap<ServerTools, { serverId: string; builtIn: boolean; tools: readonly ToolSource[]; result: ServerResult }>();

// What checking one tool definition gave: its entry, or why it is left out.
type Checked = { entry: ToolEntry } | { failure: RegistryFailure };

// Results by content, for lists sent again: a server that announces a
// changed list sends every tool again, most or all of them unchanged. The
// last list of each server is kept as its JSON text, and single checked
// definitions by the JSON text of the server id, the built-in flag and the
// tool as declared. A list equal to the server's last one keeps its result
// and an unchanged tool in a changed list keeps its entry (the same
// objects, so the token estimates and the search index made for them stay
// valid): only new or changed definitions are checked and named. The
// server is part of both keys, so one tool offered by two servers keeps
// two entries. Both maps are bounded, the oldest key dropped first.
const SERVERS_KEPT = 256;
const DEFINITIONS_KEPT = 4_096;
const lastLists = new Map<string, { builtIn: boolean; text: string; result: ServerResult }>();
const checkedDefinitions = new Map<string, Checked>();

// JSON text, or null for a value that has none (what it declares is then
// checked every time).
function jsonText(value: unknown): string | null {
  try {
    return JSON.stringify(value) ?? null;
  } catch {
    return null;
  }
}

function remember<T>(map: Map<string, T>, kept: number, key: string, value: T): void {
  if (map.size >= kept) map.delete(map.keys().next().value as string);
  map.set(key, value);
}

function checkDefinition(server: ServerTools, tool: ToolSource, name: string): Checked {
  const identityOk = routeIdentifier(server.serverId) && routeIdentifier(name) && bindingOk(tool.connectionBinding);
  if (!identityOk) return { failure: ROUTE_NAME_ERROR };
  if (!checkInputSchema(tool.inputSchema)) return { failure: { code: SCHEMA_ERROR_CODE, message: SCHEMA_ERROR_TEXT } };
  const safeName = server.builtIn ? name : mcpSafeName(server.serverId, name);
  if (!SAFE_NAME.test(safeName)) return { failure: ROUTE_NAME_ERROR };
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
  return { entry };
}

function checkedDefinition(server: ServerTools, tool: ToolSource, name: string): Checked {
  const key = jsonText([server.serverId, server.builtIn, tool]);
  if (key === null) return checkDefinition(server, tool, name);
  let checked = checkedDefinitions.get(key);
  if (!checked) remember(checkedDefinitions, DEFINITIONS_KEPT, key, (checked = checkDefinition(server, tool, name)));
  return checked;
}

function checkList(server: ServerTools): ServerResult {
  const result: ServerResult = { entries: [], excluded: [], reserved: null };
  for (const tool of server.tools) {
    const name = typeof tool.name === "string" ? tool.name : "";
    const checked = checkedDefinition(server, tool, name);
    if ("failure" in checked) {
      exclude(result.excluded, server.serverId, name, checked.failure);
      continue;
    }
    result.reserved ??= reservedText(checked.entry);
    result.entries.push(checked.entry);
  }
  return result;
}

// How many server lists and definitions are kept (for tests of the bounds).
export function checkedCounts(): { servers: number; definitions: number } {
  return { servers: lastLists.size, definitions: checkedDefinitions.size };
}

function serverEntries(server: ServerTools): ServerResult {
  const seen = perServer.get(server);
  if (seen && seen.tools === server.tools && seen.builtIn === server.builtIn && seen.serverId === server.serverId) return seen.result;
  // Compared with the server's last list as text: no hash of the whole
  // list is needed for the common case of a list sent again unchanged.
  const text = jsonText(server.tools);
  const previous = lastLists.get(server.serverId);
  let result: ServerResult;
  if (text !== null && previous && previous.text === text && previous.builtIn === server.builtIn) {
    result = previous.result;
    // A new list is recorded like any other, its exclusions included.
    for (const item of result.excluded) record({ ...item });
  } else {
    result = checkList(server);
    lastLists.delete(server.serverId);
    if (text !== null) remember(lastLists, SERVERS_KEPT, server.serverId, { builtIn: server.builtIn, text, result });
  }
  perServer.set(server, { serverId: server.serverId, builtIn: server.builtIn, tools: server.tools, result });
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
