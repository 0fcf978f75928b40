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

// The dialog ask for a tool call of `work`.
export function askOfWork(work: WorkApproval): ApprovalAsk {
  const base = { account: work.account, chatId: work.chatId, chatTitle: work.chatTitle, folder: work.folder };
  const { entry } = work;
  if (COMMAND_TOOLS.has(entry.mcpName) && entry.serverId === "zendrik-project") {
    return { ...base, kind: "command", toolName: entry.mcpName, arguments: work.arguments };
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
  deps: { request?: typeof requestApproval; invoke?: Invoke } = {},
): Promise<WorkPermit> {
  if (work.decision === "deny") return { allowed: false, text: deniedTool(work.entry.safeName) };
  const ask = askOfWork(work);
  if (work.decision === "allow") {
    if (ask.kind !== "command") return { allowed: true };
    const formed = permitRequest(ask.toolName, ask.arguments, ask.folder);
    if (!formed.ok) return { allowed: false, text: formed.error };
    const permit = await issuePermit(formed.request, deps.invoke);
    return permit.ok ? { allowed: true, permit: permit.permit } : { allowed: false, text: permit.error };
  }
  return allowedBy(await (deps.request ?? requestApproval)(ask, signal));
}
