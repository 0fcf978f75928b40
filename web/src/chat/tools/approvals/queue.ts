// The one approval queue: asks wait in order and one is shown at a time.
// Each ask marks its chat as waiting for permission and raises one notice;
// it ends when the user answers, when its call's signal aborts, or when the
// account or the open chat changes under it. An allowed command receives
// its one-time permit here, so a caller never sees an approval without it.
import { currentAccountKey, subscribeAccountKey } from "../../../frame/account";
import { raiseResponseNotice, type ResponseNotice } from "../../../notifications/notices";
import { attentionOf, setAttention, type AttentionState } from "../../sessions/attention";
import { chatsStore } from "../../sessions/shared";
import { addAlwaysAllow, toolPattern } from "../rules";
import { issuePermit, permitRequest, type Invoke, type PermitRequest } from "./request-form";
import {
  ABORTED,
  MAIL_SWITCHED,
  NOTICE_BODY,
  REFUSED_COMMAND,
  refusedCall,
  refusedChange,
  SWITCHED,
  type MailAction,
  type Severity,
} from "./texts";

interface AskBase {
  account: string;
  chatId: string;
  chatTitle?: string;
  folder?: string | null; // the chat's project folder
}

export interface ToolAsk extends AskBase {
  kind: "tool";
  serverId: string;
  toolName: string; // the name the model sees
  mcpName?: string; // the server's own name, for the rule pattern
  description?: string;
  arguments: Record<string, unknown>;
  severity?: Severity;
  mail?: boolean; // offers "Разрешить в этом чате" instead of "Всегда разрешать"
}

export interface CommandAsk extends AskBase {
  kind: "command";
  toolName: string; // project_run_command or project_job_start
  arguments: Record<string, unknown>;
}

export interface FileChangeAsk extends AskBase {
  kind: "fileChange";
  toolName: string;
  path: string;
  create: boolean;
  diff?: string | null; // null or absent: too large or binary
  alwaysPattern: string; // the project's file-edit key
}

export interface MailChangeAsk extends AskBase {
  kind: "mailChange";
  toolName: string;
  action: MailAction;
  subject: string;
  sender: string;
}

export interface MailSendAsk extends AskBase {
  kind: "mailSend";
  toolName: string;
  prepared: boolean;
  from: string;
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  body: string;
}

export type ApprovalAsk = ToolAsk | CommandAsk | FileChangeAsk | MailChangeAsk | MailSendAsk;

export type ApprovalAnswer =
  | { choice: "once"; permit?: string }
  | { choice: "always"; pattern: string }
  | { choice: "chat" }
  | { choice: "refused"; text: string }
  | { choice: "aborted"; text: string }
  // A command whose permit was refused: the text is the command's failure.
  | { choice: "failed"; text: string };

export type Choice = "once" | "always" | "chat" | "deny";

export interface PendingAsk {
  id: string;
  ask: ApprovalAsk;
  permitRequest?: PermitRequest; // commands
}

export interface QueueDeps {
  notice(notice: ResponseNotice): void;
  attention(account: string, chatId: string, state: AttentionState | null): void;
  attentionOf(account: string, chatId: string): AttentionState | null;
  invoke?: Invoke;
  addAlwaysAllow(account: string, pattern: string): void;
  newId(): string;
}

// Mail tools that ask every time: the chat grant never covers them.
const ALWAYS_ASKING_MAIL: ReadonlySet<string> = new Set(["mail_send", "mail_update"]);

// Whether the ask offers "Разрешить в этом чате": a mail tool call the
// chat grant can cover.
export function offersChatGrant(ask: ApprovalAsk): boolean {
  if (ask.kind !== "tool" || ask.mail !== true) return false;
  return !ALWAYS_ASKING_MAIL.has(ask.toolName) && !ALWAYS_ASKING_MAIL.has(ask.mcpName ?? ask.toolName);
}

const isMail = (ask: ApprovalAsk) => ask.kind === "mailChange" || ask.kind === "mailSend" || (ask.kind === "tool" && ask.mail === true);

export function toolNameOf(ask: ApprovalAsk): string {
  return ask.toolName;
}

// The result a refusal hands back to the model.
export function refusalText(ask: ApprovalAsk): string {
  if (ask.kind === "command") return REFUSED_COMMAND;
  if (ask.kind === "fileChange") return refusedChange(ask.path);
  return refusedCall(ask.toolName);
}

// The rule "Всегда…" writes: server id, colon and the server's tool name,
// or the project's file-edit key.
export function alwaysPattern(ask: ApprovalAsk): string | null {
  if (ask.kind === "fileChange") return ask.alwaysPattern;
  if (ask.kind === "tool" && !ask.mail) return toolPattern({ serverId: ask.serverId, mcpName: ask.mcpName ?? ask.toolName });
  return null;
}

const BODY_LIMIT = 120;

// The notice body: what the ask is about, cut to 120 characters.
export function noticeBody(ask: ApprovalAsk, request?: PermitRequest): string {
  let what: string;
  if (ask.kind === "fileChange") what = `${NOTICE_BODY.edit} ${ask.path}`;
  else if (ask.kind === "command") {
    const command = request ? shownCommand(request) : String(ask.arguments.command ?? "");
    what = `${NOTICE_BODY.command} ${command}`;
  } else what = `${NOTICE_BODY.call} ${ask.toolName}`;
  const text = `${NOTICE_BODY.lead}: ${what}`.replace(/\s+/g, " ").trim();
  return [...text].length <= BODY_LIMIT ? text : [...text].slice(0, BODY_LIMIT - 1).join("") + "…";
}

function shownCommand(request: PermitRequest): string {
  return request.command === "project_authorize_job" ? request.args.request.command : request.args.command;
}

// The desktop notification's title: the chat's title, else its project's
// name (from the chat list), else the application's.
function noticeTitle(ask: ApprovalAsk): string {
  const chats = chatsStore().getState();
  const session = chats.sessions.find((s) => s.id === ask.chatId);
  const project = session?.projectId == null ? undefined : chats.projects.find((p) => p.id === session.projectId);
  const title = ask.chatTitle?.trim() || session?.title?.trim() || project?.name?.trim() || session?.projectName?.trim() || "Zendrik";
  return [...title].slice(0, 80).join("");
}

interface Entry extends PendingAsk {
  resolve(answer: ApprovalAnswer): void;
  cleanup(): void;
}

export class ApprovalQueue {
  private entries: Entry[] = [];
  private listeners = new Set<() => void>();
  // A chat's attention state before its first pending ask, restored after
  // its last.
  private priorStates = new Map<string, AttentionState | null>();

  constructor(private readonly deps: QueueDeps) {}

  // The ask shown now, or null.
  current(): PendingAsk | null {
    return this.entries[0] ?? null;
  }

  pending(): readonly PendingAsk[] {
    return this.entries;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  request(ask: ApprovalAsk, signal: AbortSignal): Promise<ApprovalAnswer> {
    if (signal.aborted) return Promise.resolve({ choice: "aborted", text: ABORTED });
    let request: PermitRequest | undefined;
    if (ask.kind === "command") {
      const formed = permitRequest(ask.toolName, ask.arguments, ask.folder);
      if (!formed.ok) return Promise.resolve({ choice: "failed", text: formed.error });
      request = formed.request;
    }
    return new Promise((resolve) => {
      const id = this.deps.newId();
      const onAbort = () => this.finish(id, { choice: "aborted", text: ABORTED });
      signal.addEventListener("abort", onAbort, { once: true });
      const chatKey = JSON.stringify([ask.account, ask.chatId]);
      if (!this.priorStates.has(chatKey)) {
        const prior = this.deps.attentionOf(ask.account, ask.chatId);
        this.priorStates.set(chatKey, prior === "permission" ? null : prior);
      }
      const entry: Entry = {
        id,
        ask,
        permitRequest: request,
        resolve,
        cleanup: () => signal.removeEventListener("abort", onAbort),
      };
      this.entries.push(entry);
      this.deps.attention(ask.account, ask.chatId, "permission");
      this.deps.notice({
        kind: "permission",
        chatId: ask.chatId,
        eventId: id,
        title: noticeTitle(ask),
        body: noticeBody(ask, request),
      });
      this.changed();
    });
  }

  // The user's answer to the ask `id`.
  async answer(id: string, choice: Choice): Promise<void> {
    const entry = this.entries.find((e) => e.id === id);
    if (!entry) return;
    const { ask } = entry;
    if (choice === "deny") return this.finish(id, { choice: "refused", text: refusalText(ask) });
    if (choice === "chat" && offersChatGrant(ask)) return this.finish(id, { choice: "chat" });
    if (choice === "always") {
      const pattern = alwaysPattern(ask);
      if (pattern !== null) {
        this.deps.addAlwaysAllow(ask.account, pattern);
        return this.finish(id, { choice: "always", pattern });
      }
    }
    if (!entry.permitRequest) return this.finish(id, { choice: "once" });
    // The ask leaves the screen while the permit is issued.
    this.remove(entry);
    const permit = await issuePermit(entry.permitRequest, this.deps.invoke);
    this.settle(entry, permit.ok ? { choice: "once", permit: permit.permit } : { choice: "failed", text: permit.error });
  }

  // Ends every pending ask of `account` (all when null) as switched away.
  abortAccount(account: string | null): void {
    for (const entry of [...this.entries]) {
      if (account === null || entry.ask.account === account) this.finish(entry.id, switched(entry.ask));
    }
  }

  // Ends the pending asks raised for `chatId` (the chat the user left).
  abortChat(account: string, chatId: string): void {
    for (const entry of [...this.entries]) {
      if (entry.ask.account === account && entry.ask.chatId === chatId) this.finish(entry.id, switched(entry.ask));
    }
  }

  private finish(id: string, answer: ApprovalAnswer): void {
    const entry = this.entries.find((e) => e.id === id);
    if (!entry) return;
    this.remove(entry);
    this.settle(entry, answer);
  }

  private remove(entry: Entry): void {
    this.entries = this.entries.filter((e) => e !== entry);
    entry.cleanup();
    const { account, chatId } = entry.ask;
    const stillAsking = this.entries.some((e) => e.ask.account === account && e.ask.chatId === chatId);
    if (!stillAsking) {
      const chatKey = JSON.stringify([account, chatId]);
      const prior = this.priorStates.get(chatKey) ?? null;
      this.priorStates.delete(chatKey);
      if (this.deps.attentionOf(account, chatId) === "permission") this.deps.attention(account, chatId, prior);
    }
    this.changed();
  }

  private settle(entry: Entry, answer: ApprovalAnswer): void {
    entry.resolve(answer);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

function switched(ask: ApprovalAsk): ApprovalAnswer {
  return { choice: "aborted", text: isMail(ask) ? MAIL_SWITCHED : SWITCHED };
}

let counter = 0;
let shared: ApprovalQueue | null = null;

// The page's one queue; an account change ends the asks of the account left.
export function approvalQueue(): ApprovalQueue {
  if (shared) return shared;
  const queue = new ApprovalQueue({
    notice: (n) => void raiseResponseNotice(n),
    attention: setAttention,
    attentionOf,
    addAlwaysAllow,
    newId: () => `approval-${Date.now().toString(36)}-${(counter += 1)}`,
  });
  let account = currentAccountKey();
  subscribeAccountKey((next) => {
    const left = account;
    account = next;
    if (left !== null) queue.abortAccount(left);
  });
  shared = queue;
  return queue;
}

// Asks the user; resolves with the answer (never rejects).
export function requestApproval(ask: ApprovalAsk, signal: AbortSignal): Promise<ApprovalAnswer> {
  return approvalQueue().request(ask, signal);
}
