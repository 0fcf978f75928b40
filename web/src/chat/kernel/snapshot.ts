// Run snapshots as the engine sends them, and the rules by which one run's
// snapshots are accepted: one after another (a promise chain per run), only
// of this run, chat, account and workspace, never older than the one
// accepted last, and a finished run stays finished unless a blocked run with
// an open question goes on through newer steering.
import { KernelClientError } from "./errors";
import type { KernelScope } from "./requests";
import { errorSentence } from "../../frame/errors/shown";

export const TERMINAL_STATES = new Set(["completed", "failed", "cancelled", "budget_exhausted", "blocked"]);

export interface SteeringItem {
  id: string;
  text: string;
  status?: string;
  // The turn the engine joined it to, once applied.
  turnIndex?: number;
}

export interface RunSnapshot {
  id: string;
  chatId: string;
  scope: KernelScope;
  state: string;
  revision: number;
  turnIndex?: number;
  turns?: unknown[];
  steering?: unknown;
  questions?: unknown[];
  interaction?: { kind?: string; questionId?: string; operationId?: string; toolId?: string } | null;
  activity?: { state?: string; channel?: string } | null;
  task?: Record<string, unknown> | null;
  error?: { code?: string; message?: string } | null;
  result?: { text?: string } | null;
  request?: Record<string, unknown>;
  config?: Record<string, unknown>;
  [key: string]: unknown;
}

export const SNAPSHOT_TEXTS = {
  otherRun: "Ядро вернуло состояние другой задачи.",
  terminalChanged: "Состояние завершённой задачи изменилось.",
  invalidSteering: "Некорректное уточнение задачи.",
} as const;

export const isTerminal = (state: string) => TERMINAL_STATES.has(state);

// The steering of a snapshot: a list of inputs, or {revision, items}.
export function steeringItems(snapshot: Pick<RunSnapshot, "steering">): SteeringItem[] {
  const raw = snapshot.steering;
  const list = Array.isArray(raw) ? raw : raw && typeof raw === "object" ? (raw as { items?: unknown }).items : [];
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) throw new KernelClientError("invalid_kernel_response", SNAPSHOT_TEXTS.invalidSteering);
  return list.map((item) => {
    const i = item as Partial<SteeringItem> | null;
    if (!i || typeof i.id !== "string" || typeof i.text !== "string") throw new KernelClientError("invalid_kernel_response", SNAPSHOT_TEXTS.invalidSteering);
    return {
      id: i.id,
      text: i.text,
      ...(typeof i.status === "string" ? { status: i.status } : {}),
      ...(Number.isInteger(i.turnIndex) && i.turnIndex! >= 0 ? { turnIndex: i.turnIndex } : {}),
    };
  });
}

// What changes when steering is taken or applied.
export function steeringRevision(snapshot: Pick<RunSnapshot, "steering">): string {
  const raw = snapshot.steering as { revision?: unknown } | undefined;
  if (raw && !Array.isArray(raw) && typeof raw === "object" && raw.revision !== undefined) return String(raw.revision);
  return JSON.stringify(steeringItems(snapshot).map((item) => [item.id, item.status ?? ""]));
}

export function pendingQuestion(snapshot: RunSnapshot): string | null {
  if (snapshot.state !== "blocked" || snapshot.interaction?.kind !== "question") return null;
  return typeof snapshot.interaction.questionId === "string" ? snapshot.interaction.questionId : null;
}

export interface Accepted {
  snapshot: RunSnapshot;
  steeringChanged: boolean;
}

export interface RunIdentity {
  runId: string;
  chatId: string;
  scope: KernelScope;
}

function checked(value: unknown, identity: RunIdentity): RunSnapshot {
  const s = value as RunSnapshot | null;
  const revision = s?.revision;
  if (
    !s ||
    typeof s !== "object" ||
    s.id !== identity.runId ||
    s.chatId !== identity.chatId ||
    s.scope?.accountId !== identity.scope.accountId ||
    s.scope?.workspaceId !== identity.scope.workspaceId ||
    typeof revision !== "number" ||
    !Number.isInteger(revision) ||
    revision < 0 ||
    typeof s.state !== "string"
  ) {
    throw new KernelClientError("invalid_kernel_response", SNAPSHOT_TEXTS.otherRun);
  }
  return s;
}

// One run's accepted state. `accept` answers null for a snapshot that is
// older than the one shown (it is ignored) or the same again.
export class SnapshotChain {
  private last: RunSnapshot | null = null;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly identity: RunIdentity) {}

  current(): RunSnapshot | null {
    return this.last;
  }

  accept(value: unknown): Promise<Accepted | null> {
    const next = this.tail.then(() => this.acceptNow(value));
    this.tail = next.catch(() => undefined);
    return next;
  }

  private acceptNow(value: unknown): Accepted | null {
    const snapshot = checked(value, this.identity);
    steeringItems(snapshot);
    const last = this.last;
    // An older revision is ignored; the same one again changes nothing.
    if (last && snapshot.revision <= last.revision) return null;
    if (last && isTerminal(last.state) && snapshot.state !== last.state) {
      const resumedBySteering = pendingQuestion(last) !== null && steeringRevision(snapshot) !== steeringRevision(last);
      if (!resumedBySteering) throw new KernelClientError("invalid_kernel_response", SNAPSHOT_TEXTS.terminalChanged);
    }
    const steeringChanged = last !== null && steeringRevision(snapshot) !== steeringRevision(last);
    this.last = snapshot;
    return { snapshot, steeringChanged };
  }
}

// The phase the chat shows for a run.
export function runPhase(snapshot: RunSnapshot): string {
  if (steeringItems(snapshot).some((item) => item.status === "pending")) return "steering";
  const activity = snapshot.activity?.state;
  if (activity && ["queued", "waiting_permission", "waiting_executor", "long_process"].includes(activity)) return activity;
  const phase = snapshot.task?.phase;
  if (typeof phase === "string" && phase !== "" && phase !== "execute") return phase;
  const channel = snapshot.activity?.channel;
  if (channel && ["model_reasoning", "preparing_tools", "generating"].includes(channel)) return channel;
  return "generating";
}

export const OUTCOME_TEXTS = {
  budget: "Достигнут лимит шагов задачи.",
  unverified: "Задача требует проверки сохранённого результата.",
} as const;

export type RunOutcome =
  | { kind: "completed"; text: string }
  | { kind: "cancelled" }
  | { kind: "failed"; code: string; message: string };

// How a finished run ends for the chat.
export function runOutcome(snapshot: RunSnapshot): RunOutcome {
  if (snapshot.state === "completed") return { kind: "completed", text: snapshot.result?.text ?? "" };
  if (snapshot.state === "cancelled") return { kind: "cancelled" };
  if (snapshot.state === "paused") return { kind: "failed", code: "run_paused", message: "" };
  const code = snapshot.error?.code ?? (snapshot.state === "budget_exhausted" ? "budget_exhausted" : "run_failed");
  if ((code === "task_needs_input" || code === "task_blocked") && snapshot.error?.message) return { kind: "failed", code, message: snapshot.error.message };
  if (snapshot.state === "budget_exhausted") return { kind: "failed", code, message: OUTCOME_TEXTS.budget };
  const message = snapshot.error?.message;
  return { kind: "failed", code, message: message ? errorSentence({ code, message }) : OUTCOME_TEXTS.unverified };
}
