// Whether a tool call runs, asks the user or is refused, from the account's
// rules, the chat's permission mode and the grants given in the chat. The
// steps run in order and the first that decides wins: a deny holds in
// every mode, bypass included.
import { anyMatches } from "./rules";
import type { PermissionDecision, PermissionMode, ToolEntry, ToolRules } from "./types";

export const PROJECT_SERVER = "zendrik-project";
export const MAIL_SERVER = "zendrik-mail";
export const MEMORY_SERVER = "zendrik-memory";
const COMMAND_TOOLS = new Set(["project_run_command", "project_job_start"]);
const FILE_EDIT_TOOLS = new Set(["project_write_file", "project_edit_file", "project_make_dir"]);
// Mail tools the chat's mail grant never covers.
const MAIL_ALWAYS_ASK = new Set(["mail_send", "mail_update"]);

export interface PermissionInput {
  entry: ToolEntry;
  mode: PermissionMode;
  rules: ToolRules;
  mailGrant: boolean; // "allow in this chat" was chosen for mail in this chat and model
  projectAlwaysApply: boolean; // "always apply" was chosen for the project's file changes
}

const builtInTool = (entry: ToolEntry, server: string, names: ReadonlySet<string>) =>
  entry.builtIn && entry.serverId === server && names.has(entry.mcpName);

export const isProjectCommand = (entry: ToolEntry) => builtInTool(entry, PROJECT_SERVER, COMMAND_TOOLS);
export const isProjectFileEdit = (entry: ToolEntry) => builtInTool(entry, PROJECT_SERVER, FILE_EDIT_TOOLS);

// MCP's reading of the hints: a tool is read-only only when it says so, and
// destructive unless it says it is not. A tool without hints may destroy.
export function runsUnasked(entry: ToolEntry): boolean {
  return entry.annotations?.readOnlyHint === true || entry.annotations?.destructiveHint === false;
}

export function decidePermission(input: PermissionInput): PermissionDecision {
  const { entry, mode, rules } = input;
  // 1. Deny patterns, then the allow-list when there is one.
  if (anyMatches(rules.deny, entry)) return "deny";
  if (rules.allow.length > 0 && !anyMatches(rules.allow, entry)) return "deny";
  // 2. Commands in the project's sandbox.
  if (isProjectCommand(entry)) return mode === "manual" || mode === "acceptEdits" ? "ask" : "allow";
  // 3. Mail: only bypass runs it unasked, apart from what the chat's grant
  //    covers; sending and changing letters always ask.
  if (entry.builtIn && entry.serverId === MAIL_SERVER) {
    if (mode === "bypass") return "allow";
    if (MAIL_ALWAYS_ASK.has(entry.mcpName)) return "ask";
    return input.mailGrant ? "allow" : "ask";
  }
  // 4. Always allowed by the user, or read-only by its own word.
  if (anyMatches(rules.alwaysAllow, entry) || entry.annotations?.readOnlyHint === true) return "allow";
  // 5. The mode.
  if (entry.builtIn && entry.serverId === MEMORY_SERVER) return "allow";
  switch (mode) {
    case "bypass":
      return "allow";
    case "auto":
    case "plan":
      return isProjectFileEdit(entry) || runsUnasked(entry) ? "allow" : "ask";
    case "acceptEdits":
      return isProjectFileEdit(entry) ? "allow" : "ask";
    case "manual":
      return isProjectFileEdit(entry) && input.projectAlwaysApply ? "allow" : "ask";
  }
}
