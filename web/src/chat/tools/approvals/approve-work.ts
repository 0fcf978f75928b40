// Approval-only mode: a background run's tool operation that needs the
// user is asked here, and the answer goes back to the engine as
// {allowed, permit}. A command allowed by policy gets its permit without a
// dialog; a command whose permit is refused is not allowed.
import type { PermissionDecision, ToolEntry } from "../types";
import { requestApproval, type ApprovalAnswer, type ApprovalAsk } from "./queue";
import { COMMAND_TOOLS, issuePermit, permitRequest, type Invoke } from "./request-form";
import { deniedTool, type Severity } from "./texts";

export interface WorkApproval {
  entry: ToolEntry;
  arguments: Record<string, unknown>;
  decision: PermissionDecision;
  account: string;
  chatId: string;
  chatTitle?: string;
  folder?: string | null;
}

export interface WorkPermit {
  allowed: boolean;
  permit?: string;
  text?: string; // why it is not allowed, when known
}

const MAIL_SEVERITY: Record<string, Severity> = {
  mail_send: "mailSend",
  mail_update: "mailChange",
  mail_prepare_send: "mailPrepare",
};

// The file a write or edit call would change, as its caller previewed it:
// the path inside the project, whether the file is new, and the diff
// (null when it cannot be shown).
export interface ChangeShown {
  path: string;
  create: boolean;
  diff: string | null;
}

const CHANGE_TOOLS: ReadonlySet<string> = new Set(["project_write_file", "project_edit_file"]);

// The key "Всегда применять" stores for a project's file changes.
export const fileEditKey = (folder: string) => `project:${folder}`;

// The dialog ask for a tool call of `work`; a project file change with the
// preview its caller supplies asks as a file change.
export function askOfWork(work: WorkApproval, change?: ChangeShown): ApprovalAsk {
  const base = { account: work.account, chatId: work.chatId, chatTitle: work.chatTitle, folder: work.folder };
  const { entry } = work;
  if (COMMAND_TOOLS.has(entry.mcpName) && entry.serverId === "zendrik-project") {
    return { ...base, kind: "command", toolName: entry.mcpName, arguments: work.arguments };
  }
  if (change && work.folder && CHANGE_TOOLS.has(entry.mcpName) && entry.serverId === "zendrik-project") {
    return { ...base, kind: "fileChange", toolName: entry.mcpName, path: change.path, create: change.create, diff: change.diff, alwaysPattern: fileEditKey(work.folder) };
  }
  const mail = entry.serverId === "zendrik-mail";
  return {
    ...base,
    kind: "tool",
    serverId: entry.serverId,
    toolName: entry.safeName,
    mcpName: entry.mcpName,
    description: entry.description,
    arguments: work.arguments,
    mail,
    severity: mail ? (MAIL_SEVERITY[entry.mcpName] ?? "mailData") : undefined,
  };
}

const allowedBy = (answer: ApprovalAnswer): WorkPermit =>
  answer.choice === "once"
    ? { allowed: true, ...(answer.permit !== undefined ? { permit: answer.permit } : {}) }
    : answer.choice === "always" || answer.choice === "chat"
      ? { allowed: true }
      : { allowed: false, text: answer.text };

export async function approveWork(
  work: WorkApproval,
  signal: AbortSignal,
  deps: { request?: typeof requestApproval; invoke?: Invoke; change?: ChangeShown } = {},
): Promise<WorkPermit> {
  if (work.decision === "deny") return { allowed: false, text: deniedTool(work.entry.safeName) };
  const ask = askOfWork(work, deps.change);
  if (work.decision === "allow") {
    if (ask.kind !== "command") return { allowed: true };
    const formed = permitRequest(ask.toolName, ask.arguments, ask.folder);
    if (!formed.ok) return { allowed: false, text: formed.error };
    const permit = await issuePermit(formed.request, deps.invoke);
    return permit.ok ? { allowed: true, permit: permit.permit } : { allowed: false, text: permit.error };
  }
  return allowedBy(await (deps.request ?? requestApproval)(ask, signal));
}
