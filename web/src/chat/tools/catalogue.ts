// The tools offered to a model for one step when the interface sends the
// whole catalogue: every built-in tool, then each MCP server's tools within
// the tool budget of the model's window. A server that does not fit is cut
// to its core set, or dropped to its pinned tools. Chats that load tools
// lazily send tools_load in place of the MCP tools.
import { toolsTokens } from "../../models/call/tokens";
import type { ToolDefinition } from "../../models/call/rounds";
import type { ToolEntry } from "./types";

export const TOOLS_LOAD = "tools_load";
// What the composer says when the report shows tools left out.
export const CATALOGUE_OVERFLOW_TEXT = "Инструменты не помещаются в окно модели";
// A server's core set stays within this many tokens.
export const CORE_SET_TOKENS = 6_000;

export interface CatalogueReport {
  kept: string[]; // safe names sent
  dropped: string[]; // servers whose tools, pinned ones apart, were not sent
  trimmed: string[]; // servers cut to their core set
  usedTokens: number;
  budget: number;
}

export interface CatalogueOptions {
  window: number; // the model's context window in tokens
  local: boolean; // a provider on this computer
  lazy: boolean; // MCP tools are found and loaded with tools_load
  // The tools_load definition with the current server list; it replaces the
  // registry's own and, in lazy chats, is offered even when the registry
  // has none.
  toolsLoad?: ToolDefinition;
}

export interface Catalogue {
  tools: ToolEntry[];
  definitions: ToolDefinition[];
  report: CatalogueReport;
}

// Local providers: the smaller of half the window and the larger of the
// window less 10,000 and 15 % of it; others: the smaller of 16,000 and 40 %
// of the window.
export function toolBudget(window: number, local: boolean): number {
  const w = Math.max(0, window);
  const budget = local ? Math.min(w / 2, Math.max(w - 10_000, 0.15 * w)) : Math.min(16_000, 0.4 * w);
  return Math.floor(budget);
}

export function toolDefinition(entry: ToolEntry): ToolDefinition {
  return { type: "function", function: { name: entry.safeName, description: entry.description, parameters: entry.inputSchema } };
}

export function definitionTokens(definition: ToolDefinition, local: boolean): number {
  return toolsTokens([definition], local);
}

// Groups entries by server in the order the servers first appear.
export function byServer(entries: readonly ToolEntry[]): Map<string, ToolEntry[]> {
  const groups = new Map<string, ToolEntry[]>();
  for (const entry of entries) {
    const group = groups.get(entry.serverId);
    if (group) group.push(entry);
    else groups.set(entry.serverId, [entry]);
  }
  return groups;
}

interface Measured {
  entry: ToolEntry;
  definition: ToolDefinition;
  tokens: number;
}

// The core set of a server: pinned tools, then read-only ones, then the
// rest, in the server's order, while the total stays within
// CORE_SET_TOKENS (pinned tools always count).
export function coreSet<T extends { entry: ToolEntry; tokens: number }>(tools: readonly T[]): T[] {
  const rank = (t: T) => (t.entry.pinned ? 0 : t.entry.annotations?.readOnlyHint === true ? 1 : 2);
  const ordered = [...tools].sort((a, b) => rank(a) - rank(b));
  const core: T[] = [];
  let total = 0;
  for (const tool of ordered) {
    if (!tool.entry.pinned && total + tool.tokens > CORE_SET_TOKENS) continue;
    core.push(tool);
    total += tool.tokens;
  }
  const chosen = new Set(core);
  return tools.filter((t) => chosen.has(t)); // back in the server's order
}

// Estimates by entry (local and other providers count differently): an
// entry is rebuilt only when its server's tool list changes.
const estimates = new WeakMap<ToolEntry, { local?: number; other?: number }>();

function measure(entry: ToolEntry, local: boolean, toolsLoad?: ToolDefinition): Measured {
  if (toolsLoad && entry.builtIn && entry.safeName === TOOLS_LOAD) return { entry, definition: toolsLoad, tokens: definitionTokens(toolsLoad, local) };
  const definition = toolDefinition(entry);
  let known = estimates.get(entry);
  if (!known) estimates.set(entry, (known = {}));
  const key = local ? "local" : "other";
  const tokens = (known[key] ??= definitionTokens(definition, local));
  return { entry, definition, tokens };
}

export function buildCatalogue(entries: readonly ToolEntry[], options: CatalogueOptions): Catalogue {
  const budget = toolBudget(options.window, options.local);
  const sent: Measured[] = [];
  const report: CatalogueReport = { kept: [], dropped: [], trimmed: [], usedTokens: 0, budget };
  let used = 0;
  const take = (tools: readonly Measured[]) => {
    for (const tool of tools) {
      sent.push(tool);
      used += tool.tokens;
    }
  };
  take(entries.filter((e) => e.builtIn).map((e) => measure(e, options.local, options.toolsLoad)));
  if (options.lazy) {
    if (options.toolsLoad && !sent.some((t) => t.definition.function.name === TOOLS_LOAD)) {
      const definition = options.toolsLoad;
      take([{ entry: toolsLoadEntry(definition), definition, tokens: definitionTokens(definition, options.local) }]);
    }
  } else {
    for (const [serverId, group] of byServer(entries.filter((e) => !e.builtIn))) {
      const tools = group.map((e) => measure(e, options.local));
      const pinned = tools.filter((t) => t.entry.pinned);
      const rest = tools.filter((t) => !t.entry.pinned);
      take(pinned);
      const restTokens = rest.reduce((sum, t) => sum + t.tokens, 0);
      if (used + restTokens <= budget) {
        take(rest);
        continue;
      }
      const core = coreSet(tools).filter((t) => !t.entry.pinned);
      const coreTokens = core.reduce((sum, t) => sum + t.tokens, 0);
      if (core.length > 0 && used + coreTokens <= budget) {
        take(core);
        report.trimmed.push(serverId);
      } else if (rest.length > 0) {
        report.dropped.push(serverId);
      }
    }
  }
  report.kept = sent.map((t) => t.definition.function.name);
  report.usedTokens = Math.ceil(used);
  return { tools: sent.map((t) => t.entry), definitions: sent.map((t) => t.definition), report };
}

// The registry entry standing for a tools_load definition supplied from
// outside the registry.
function toolsLoadEntry(definition: ToolDefinition): ToolEntry {
  return {
    serverId: "zendrik-plugins",
    mcpName: TOOLS_LOAD,
    sourceIdentity: JSON.stringify(["zendrik-plugins", TOOLS_LOAD]),
    safeName: TOOLS_LOAD,
    description: String(definition.function.description ?? ""),
    inputSchema: (definition.function.parameters ?? {}) as Record<string, unknown>,
    annotations: { readOnlyHint: true },
    builtIn: true,
  };
}

// Whether the report should warn that the tools do not fit the window.
export function catalogueOverflows(report: CatalogueReport): boolean {
  return report.dropped.length > 0 || report.trimmed.length > 0 || report.usedTokens > report.budget;
}
