// The shapes every part of the agent's tool handling agrees on: the registry
// entry a model sees, the route a run records, the account's tool rules, the
// permission decision, the work item a run hands over and the receipt that
// closes it, and the activity item the chat displays.

import type { PermissionMode } from "../permission-modes";

// MCP's behaviour hints. A missing hint keeps MCP's default reading:
// readOnlyHint false, destructiveHint true, idempotentHint false,
// openWorldHint true.
export interface ToolAnnotations {
  title?: string;
  readOnlyHint?: boolean;
  destructiveHint?: boolean;
  idempotentHint?: boolean;
  openWorldHint?: boolean;
}

// How an MCP tool is bound to its live connection; opaque to the registry.
export type ConnectionBinding = Record<string, unknown>;

export interface ToolEntry {
  serverId: string;
  mcpName: string;
  sourceIdentity: string; // JSON text of [serverId, mcpName]
  safeName: string; // the name the model sees: [A-Za-z0-9_-]{1,64}
  description: string;
  inputSchema: Record<string, unknown>;
  connectionBinding?: ConnectionBinding;
  annotations?: ToolAnnotations;
  pinned?: boolean;
  builtIn: boolean; // served by the interface itself (a "zendrik-…" server)
}

export type PermissionDecision = "allow" | "ask" | "deny";

// Recorded with a run when it starts.
export interface ToolRoute {
  id: string; // safe name
  serverId: string;
  name: string;
  permission?: PermissionDecision; // background runs only
  pinned?: boolean;
  annotations?: Pick<ToolAnnotations, "readOnlyHint" | "destructiveHint" | "idempotentHint" | "openWorldHint">;
  connectionBinding?: ConnectionBinding;
}

// Per account; each pattern is "<server id>:<tool name>" or "<server id>:*".
export interface ToolRules {
  allow: string[];
  deny: string[];
  alwaysAllow: string[];
}

export { type PermissionMode };

export type ReceiptStatus = "succeeded" | "failed" | "cancelled" | "outcome_unknown";

export interface FileChange {
  path: string;
  kind: "create" | "modify" | "delete";
  before?: string;
  after?: string;
  diff?: string;
  // Lines added and removed, from the change preview.
  added?: number;
  removed?: number;
}

export interface ToolReceipt {
  status: ReceiptStatus;
  data?: string;
  error?: { code: string; message: string };
  mediaReferences?: unknown[];
  dataReference?: unknown;
  change?: FileChange;
}

// One tool call handed to the executor by a run (engine path) or by the
// direct path's rounds.
export interface ToolWorkItem {
  workId: string;
  executorId: string;
  runId: string;
  operationId: string;
  chatId: string;
  toolName: string; // safe name
  arguments: Record<string, unknown>;
}

export type ActivityKind = "tool" | "command" | "phase" | "steering" | "progress" | "question";

export interface ActivityItem {
  id: string;
  kind: ActivityKind;
  command?: string;
  status: "inProgress" | "completed" | "failed";
  target?: string;
  args?: Record<string, unknown>;
  output?: string;
  exitCode?: number;
  cwd?: string;
  change?: FileChange;
  summary?: string;
  interrupted?: boolean;
  // An accepted web research result: whether it found evidence, its summary
  // and its limitations.
  research?: { evidence: boolean; summary: string; limitations: string[] };
}
