// The tool rules of an account: patterns that deny, allow-list or always
// allow tools. Each pattern is a server id, ":" and a tool name or "*".
// Stored per account under the tool-rules key, ":" and the account key.
import { accountStorageKey } from "../../frame/account";
import { readJson, writeJson } from "../../frame/storage/local";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import type { ToolEntry, ToolRules } from "./types";

const LISTS = ["allow", "deny", "alwaysAllow"] as const;

export function toolRulesKey(account: string): string {
  return accountStorageKey(STORAGE_KEYS.toolRules, account);
}

export function emptyRules(): ToolRules {
  return { allow: [], deny: [], alwaysAllow: [] };
}

function isPattern(value: unknown): value is string {
  return typeof value === "string" && value.indexOf(":") > 0 && !value.endsWith(":");
}

// The stored record, with anything that is not a pattern left out.
export function readToolRules(account: string): ToolRules {
  const stored = readJson<unknown>(toolRulesKey(account), null);
  const rules = emptyRules();
  if (stored === null || typeof stored !== "object") return rules;
  for (const list of LISTS) {
    const values = (stored as Record<string, unknown>)[list];
    if (Array.isArray(values)) rules[list] = [...new Set(values.filter(isPattern))];
  }
  return rules;
}

export function writeToolRules(account: string, rules: ToolRules): boolean {
  return writeJson(toolRulesKey(account), rules);
}

// The pattern of one tool: its server id, ":" and the server's name for it.
export function toolPattern(entry: Pick<ToolEntry, "serverId" | "mcpName">): string {
  return `${entry.serverId}:${entry.mcpName}`;
}

export function addAlwaysAllow(account: string, pattern: string): void {
  if (!isPattern(pattern)) return;
  const rules = readToolRules(account);
  if (rules.alwaysAllow.includes(pattern)) return;
  rules.alwaysAllow.push(pattern);
  writeToolRules(account, rules);
}

// Whether `pattern` names the tool or its whole server. Patterns are
// compared whole, so ids and names that hold ":" match only themselves.
export function patternMatches(pattern: string, entry: Pick<ToolEntry, "serverId" | "mcpName">): boolean {
  return pattern === `${entry.serverId}:*` || pattern === toolPattern(entry);
}

export function anyMatches(patterns: readonly string[], entry: Pick<ToolEntry, "serverId" | "mcpName">): boolean {
  return patterns.some((pattern) => patternMatches(pattern, entry));
}
