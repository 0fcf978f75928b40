// tools_load: how a model finds the tools of connected MCP servers and
// asks for their definitions in chats that do not send them all. Its
// description lists the servers with their tool counts; a call looks tools
// up by name, by server or by a query, and the tools it loads stay loaded
// for the chat. A step offers at most three loaded definitions, most
// recently loaded first, within the step's budget.
import { Validator } from "@cfworker/json-schema";
import { coreSet, CORE_SET_TOKENS, definitionTokens, TOOLS_LOAD, toolDefinition } from "./catalogue";
import type { ToolDefinition } from "../../models/call/rounds";
import { searchHits, searchIndexOf } from "./search";
import type { ToolEntry } from "./types";

export const GROUPS_SHOWN = 8;
export const RESULTS_SHOWN = 8;
export const PER_STEP = 3;
export const SERVER_FIRST = 40;
const NAME_HIT = 3;
const DESCRIPTION_HIT = 1;

export const TOOLS_LOAD_SCHEMA = {
  type: "object",
  properties: {
    mode: { type: "string", enum: ["search", "load"], description: "search — найти, load — подключить (по умолчанию)" },
    query: { type: "string", maxLength: 512, description: "Слова задачи для поиска инструментов" },
    tools: { type: "array", maxItems: 16, items: { type: "string", maxLength: 128 }, description: "Точные имена инструментов" },
    server: { type: "string", maxLength: 128, description: "Плагин (сервер MCP)" },
    offset: { type: "integer", minimum: 0, maximum: 512, description: "Сдвиг по списку плагинов или результатов" },
  },
  additionalProperties: false,
} as const;

export const TEXTS = {
  unknownTool: (name: string) => `Инструмента «${name}» нет среди подключённых плагинов.`,
  unknownServer: (server: string, list: string) => `Плагина «${server}» нет. Подключены: ${list}.`,
  noServers: "ни одного",
  nothingFound: (query: string) => `По запросу «${query}» ничего не нашлось — выбери имена из списка в описании tools_load.`,
  badArguments: "Аргументы tools_load не прошли проверку: mode — search или load, query и server до 512 и 128 символов, tools — до 16 имён, offset от 0 до 512, других ключей нет.",
  emptyRequest: "Укажи query, tools или server.",
  loaded: (names: string[]) => `Загружено: ${names.join(", ")}. Схемы доступны со следующего шага, не больше ${PER_STEP} за шаг.`,
  coreLoaded: (server: string, names: string[], others: string[]) =>
    `Плагин «${server}» большой: загружен основной набор (${names.join(", ")}). Остальные загружай по именам: ${others.join(", ")}.`,
  firstLoaded: (server: string, shown: number, total: number) => `Плагин «${server}»: загружены первые ${shown} из ${total}; остальные загружай по именам.`,
  found: "Найдено (загрузи нужные через tools по точным именам):",
  morePage: (offset: number) => `Ещё есть — повтори с offset=${offset}.`,
};

export interface ToolsLoadArgs {
  mode: "search" | "load";
  query?: string;
  tools?: string[];
  server?: string;
  offset: number;
}

let argsValidator: Validator | null = null;

export function parseToolsLoadArgs(args: unknown): ToolsLoadArgs | null {
  argsValidator ??= new Validator(TOOLS_LOAD_SCHEMA as never, "7");
  if (args === null || typeof args !== "object" || Array.isArray(args)) return null;
  if (!argsValidator.validate(args).valid) return null;
  const a = args as Partial<ToolsLoadArgs>;
  return { mode: a.mode ?? "load", query: a.query, tools: a.tools, server: a.server, offset: a.offset ?? 0 };
}

// Servers of the tools the model may load, with their counts, in order.
export function serverGroups(entries: readonly ToolEntry[]): { serverId: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const e of entries) if (!e.builtIn) counts.set(e.serverId, (counts.get(e.serverId) ?? 0) + 1);
  return [...counts].map(([serverId, count]) => ({ serverId, count }));
}

function groupLines(entries: readonly ToolEntry[], offset: number): string {
  const groups = serverGroups(entries);
  if (groups.length === 0) return "Плагины не подключены.";
  const page = groups.slice(offset, offset + GROUPS_SHOWN).map((g) => `${g.serverId} (${g.count})`);
  const rest = groups.length - offset - page.length;
  const hint = rest > 0 ? ` Ещё ${rest} — tools_load с mode=search и offset=${offset + GROUPS_SHOWN}.` : "";
  return `Плагины: ${page.join(", ")}.${hint}`;
}

export function toolsLoadDescription(entries: readonly ToolEntry[]): string {
  return (
    "Находит и подключает инструменты плагинов. mode=search ищет по query (слова задачи) или показывает плагины; " +
    "mode=load (по умолчанию) подключает tools по точным именам или весь server. " +
    `Схемы доступны со следующего шага, не больше ${PER_STEP} за шаг. ` +
    groupLines(entries, 0)
  );
}

export function toolsLoadDefinition(entries: readonly ToolEntry[]): ToolDefinition {
  return { type: "function", function: { name: TOOLS_LOAD, description: toolsLoadDescription(entries), parameters: TOOLS_LOAD_SCHEMA } };
}

// Tools loaded in each chat, most recent first.
const loadedByChat = new Map<string, string[]>();

export function loadedTools(chatId: string): readonly string[] {
  return loadedByChat.get(chatId) ?? [];
}

export function markLoaded(chatId: string, safeNames: readonly string[]): void {
  const fresh = [...safeNames].reverse();
  const kept = loadedTools(chatId).filter((name) => !safeNames.includes(name));
  loadedByChat.set(chatId, [...new Set(fresh), ...kept]);
}

export function forgetChat(chatId: string): void {
  loadedByChat.delete(chatId);
}

// The loaded definitions a step offers: at most three, most recent first,
// within `budget` tokens; loaded tools that no longer exist are skipped.
export function stepLoadedTools(chatId: string, entries: readonly ToolEntry[], budget: number, local: boolean): ToolEntry[] {
  const bySafe = new Map(entries.map((e) => [e.safeName, e]));
  const chosen: ToolEntry[] = [];
  let used = 0;
  for (const name of loadedTools(chatId)) {
    if (chosen.length === PER_STEP) break;
    const entry = bySafe.get(name);
    if (!entry) continue;
    const tokens = definitionTokens(toolDefinition(entry), local);
    if (used + tokens > budget) continue;
    chosen.push(entry);
    used += tokens;
  }
  return chosen;
}

export interface ToolsLoadAnswer {
  text: string;
  loaded: string[]; // safe names newly loaded
  failed: boolean;
}

// The best tools for a query: 3 per query word that a name word matches, 1
// per word that a description word matches; the best eight from `offset`.
export function queryTools(entries: readonly ToolEntry[], query: string, offset = 0): ToolEntry[] {
  const index = searchIndexOf(entries);
  const hits = searchHits(index, query)
    .map((hit) => ({ index: hit.index, score: hit.nameHits * NAME_HIT + hit.descriptionHits * DESCRIPTION_HIT }))
    .filter((hit) => hit.score > 0);
  hits.sort((a, b) => b.score - a.score || a.index - b.index);
  return hits.slice(offset, offset + RESULTS_SHOWN).map((hit) => entries[hit.index]);
}

function findServer(groups: readonly { serverId: string }[], server: string): string | null {
  if (groups.some((g) => g.serverId === server)) return server;
  const needle = server.toLowerCase();
  return groups.find((g) => g.serverId.toLowerCase().includes(needle))?.serverId ?? null;
}

const describe = (e: ToolEntry) => `- ${e.safeName} (${e.serverId}): ${e.description.slice(0, 200)}`;

// Answers a tools_load call over the loadable (non-built-in) tools and
// records what it loaded for the chat.
export function answerToolsLoad(args: unknown, context: { chatId: string; entries: readonly ToolEntry[]; local: boolean }): ToolsLoadAnswer {
  const parsed = parseToolsLoadArgs(args);
  if (!parsed) return { text: TEXTS.badArguments, loaded: [], failed: true };
  const entries = context.entries.filter((e) => !e.builtIn);
  const fail = (text: string): ToolsLoadAnswer => ({ text, loaded: [], failed: true });
  const load = (tools: ToolEntry[], text: string): ToolsLoadAnswer => {
    const names = tools.map((t) => t.safeName);
    markLoaded(context.chatId, names);
    return { text, loaded: names, failed: false };
  };

  if (parsed.tools && parsed.tools.length > 0) {
    const found: ToolEntry[] = [];
    const unknown: string[] = [];
    for (const name of parsed.tools) {
      const entry = entries.find((e) => e.safeName === name) ?? entries.find((e) => e.mcpName === name);
      if (!entry) unknown.push(TEXTS.unknownTool(name));
      else if (!found.includes(entry)) found.push(entry);
    }
    if (found.length === 0) return fail(unknown.join("\n"));
    if (parsed.mode === "search") return { text: [TEXTS.found, ...found.map(describe), ...unknown].join("\n"), loaded: [], failed: false };
    return load(found, [TEXTS.loaded(found.map((t) => t.safeName)), ...unknown].join("\n"));
  }

  if (parsed.server !== undefined) {
    const groups = serverGroups(entries);
    const serverId = findServer(groups, parsed.server);
    if (serverId === null) return fail(TEXTS.unknownServer(parsed.server, groups.length > 0 ? groups.map((g) => g.serverId).join(", ") : TEXTS.noServers));
    const tools = entries.filter((e) => e.serverId === serverId);
    if (parsed.mode === "search") {
      const page = tools.slice(parsed.offset, parsed.offset + SERVER_FIRST);
      const more = tools.length > parsed.offset + page.length ? [TEXTS.morePage(parsed.offset + page.length)] : [];
      return { text: [TEXTS.found, ...page.map(describe), ...more].join("\n"), loaded: [], failed: false };
    }
    const measured = tools.map((entry) => ({ entry, tokens: definitionTokens(toolDefinition(entry), context.local) }));
    const total = measured.reduce((sum, t) => sum + t.tokens, 0);
    if (total > CORE_SET_TOKENS) {
      const core = coreSet(measured).map((t) => t.entry);
      const others = tools.filter((t) => !core.includes(t)).map((t) => t.safeName);
      return load(core, TEXTS.coreLoaded(serverId, core.map((t) => t.safeName), others));
    }
    const first = tools.slice(0, SERVER_FIRST);
    const text = tools.length > SERVER_FIRST ? TEXTS.firstLoaded(serverId, first.length, tools.length) : TEXTS.loaded(first.map((t) => t.safeName));
    return load(first, text);
  }

  if (parsed.query !== undefined && parsed.query.trim() !== "") {
    const found = queryTools(entries, parsed.query, parsed.offset);
    if (found.length === 0) return fail(TEXTS.nothingFound(parsed.query));
    if (parsed.mode === "load") return load(found, TEXTS.loaded(found.map((t) => t.safeName)));
    return { text: [TEXTS.found, ...found.map(describe)].join("\n"), loaded: [], failed: false };
  }

  if (parsed.mode === "search") return { text: groupLines(entries, parsed.offset), loaded: [], failed: false };
  return fail(TEXTS.emptyRequest);
}
