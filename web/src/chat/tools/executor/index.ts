// The application's tool executor: the frame wired to the real permission
// decision, the account's tool rules, the approval queue (dialogs and
// command permits) and the registry that tool modules plug into. Every
// piece can be replaced for a test.
import { approveWork, askOfWork, type ChangeShown, type WorkApproval } from "../approvals/approve-work";
import { approvalChange } from "../project/approval-preview";
import { requestApproval, type ApprovalAnswer, type ApprovalAsk } from "../approvals/queue";
import type { Invoke } from "../approvals/request-form";
import { decidePermission } from "../permission";
import { readToolRules } from "../rules";
import { answerToolsLoad } from "../tools-load";
import type { ToolEntry } from "../types";
import { createExecutor, TEXT_COMMAND_REFUSED, type ApprovalOutcome, type Approve, type Decide, type ExecutorAsk, type PermissionPolicy, type ToolExecutor } from "./execute";
import { toolHandlers, type HandlerRegistry, type ToolHandler } from "./handlers";

export * from "./execute";
export * from "./handlers";
export { toolActivity } from "./activity";

export interface ToolExecutorDeps {
  handlers?: HandlerRegistry;
  toolsLoad?: ToolHandler;
  decide?: Decide;
  request?: (ask: ApprovalAsk, signal: AbortSignal) => Promise<ApprovalAnswer>;
  // Issues the permits of commands the policy allows (the native command).
  invoke?: Invoke;
  // The user chose "Разрешить в этом чате" for a mail tool of this chat.
  onMailGrant?: (account: string, chatId: string) => void;
  // The preview a file-change dialog shows for a project write or edit.
  changeOf?: (toolName: string, args: Record<string, unknown>, folder: string) => Promise<ChangeShown | undefined>;
}

function workOf(ask: ExecutorAsk): WorkApproval {
  return {
    entry: ask.entry,
    arguments: ask.item.arguments,
    decision: ask.decision,
    account: ask.run.scope.accountId,
    chatId: ask.item.chatId,
    chatTitle: ask.run.chatTitle,
    folder: ask.run.folder,
  };
}

export function approvalStep(deps: ToolExecutorDeps = {}): Approve {
  const request = deps.request ?? requestApproval;
  return async (ask, signal): Promise<ApprovalOutcome> => {
    const work = workOf(ask);
    if (ask.decision === "allow") {
      // A command the policy allows: only its permit is fetched.
      const permit = await approveWork(work, signal, { invoke: deps.invoke });
      return permit.allowed ? { outcome: "allowed", permit: permit.permit } : { outcome: "failed", text: permit.text ?? TEXT_COMMAND_REFUSED };
    }
    const change = ask.kind === "change" && work.folder ? await (deps.changeOf ?? approvalChange)(ask.route.name, ask.item.arguments, work.folder).catch(() => undefined) : undefined;
    const answer = await request(askOfWork(work, change), signal);
    switch (answer.choice) {
      case "once":
        return { outcome: "allowed", permit: answer.permit };
      case "always":
        return { outcome: "allowed" };
      case "chat":
        deps.onMailGrant?.(work.account, work.chatId);
        return { outcome: "allowed" };
      case "refused":
        return { outcome: "refused", text: answer.text };
      case "failed":
        return { outcome: "failed", text: answer.text };
      case "aborted":
        return { outcome: "aborted", text: answer.text };
    }
  };
}

export function createToolExecutor(deps: ToolExecutorDeps = {}): ToolExecutor {
  return createExecutor({
    decide: deps.decide ?? decidePermission,
    approve: approvalStep(deps),
    handlers: deps.handlers ?? toolHandlers,
    toolsLoad: deps.toolsLoad,
  });
}

// A chat's policy as the executor reads it at each call: the account's
// stored tool rules with the chat's current mode and grants.
export function accountPolicy(account: string, chat: () => Omit<PermissionPolicy, "rules">): () => PermissionPolicy {
  return () => ({ ...chat(), rules: readToolRules(account) });
}

// tools_load over a chat's catalogue: a lookup that finds nothing or
// cannot be read changes nothing, so it fails as a plain failure.
export function toolsLoadHandler(entries: () => readonly ToolEntry[], local: boolean): ToolHandler {
  return async (args, context) => {
    const answer = answerToolsLoad(args, { chatId: context.chatId, entries: entries(), local });
    return answer.failed ? { error: { code: "tools_load_failed", message: answer.text } } : { data: answer.text };
  };
}
