// The assistant message of a run, rebuilt from every snapshot: `agentRun`
// (what the chat keeps of the run) and `content` (the run's turns as
// activity markup). All text in a snapshot came from the model, so it passes
// through the escaper before it becomes content.
import { activityArgs, activityTarget, escapeModelText, execMarkup, phaseItem, thinkMarkup } from "../markup/write";
import { refusedText } from "../tools/executor/execute";
import { firstUnits } from "../tools/executor/receipts";
import { receiptSummary, researchItem, resultTextOf } from "../tools/executor/summary";
import { steeringItems, type RunSnapshot } from "./snapshot";
import { errorSentence } from "../../frame/errors/shown";

export const ENGINE_ID = "zendrik-kernel-v1";
const OUTPUT_CHARS = 2_000;
const INTERRUPTION_CHARS = 600;
const ERROR_CODE = /^[a-z][a-z0-9_]{0,63}$/;
const MESSAGE_REASONS = new Set(["model_unavailable", "storage", "recovery"]);
const TASK_FIELDS = [
  "phase", "status", "mode", "reviewCount", "workScale", "contractRevision", "completionMethod", "receiptCheckStatus",
  "requirementCount", "planRequired", "requirementStates", "plan", "controlRepair", "fulfilledCount",
] as const;

type Json = Record<string, unknown>;

export interface RunProjection {
  agentRun: Json;
  content: string;
}

const object = (value: unknown): Json => (value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {});
const list = (value: unknown): Json[] => (Array.isArray(value) ? value.map(object) : []);
const text = (value: unknown) => (typeof value === "string" ? value : "");

interface Receipt {
  status?: string;
  data?: unknown;
  dataReference?: unknown;
  error?: { code?: string; message?: string };
  change?: unknown;
}

// Arguments as an object: the model's JSON text is parsed (text that is no
// JSON object shows as none).
function argumentsOf(value: unknown): Json {
  if (typeof value !== "string") return object(value);
  try {
    return object(JSON.parse(value));
  } catch {
    return {};
  }
}

// A call in the chat-completions form ({id, function {name, arguments}})
// or the journal's flat form ({id, name, arguments}); either form's
// arguments may be the model's JSON text or an object.
function callOf(call: Json): { id: string; name: string; args: Json } {
  const fn = object(call.function);
  const name = text(fn.name) || text(call.name);
  const args = argumentsOf(fn.arguments !== undefined ? fn.arguments : call.arguments);
  return { id: text(call.id), name, args };
}

function outputOf(receipt: Receipt, tool: string): string {
  if (receipt.status === "succeeded") {
    const data = resultTextOf(tool, receipt.data);
    return data.length > OUTPUT_CHARS ? data.slice(data.length - OUTPUT_CHARS) : data;
  }
  // The engine records a refusal without a message of its own.
  if (receipt.error?.code === "permission_denied" && !receipt.error.message) return refusedText(tool);
  return receipt.error?.message ?? receipt.error?.code ?? "";
}

// The line counts of a file change a receipt carries, for the row.
function changeCounts(receipt: Receipt): Json | undefined {
  const change = object(receipt.change);
  const count = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : undefined);
  const added = count(change.added);
  if (added === undefined) return undefined;
  return { added, removed: count(change.removed) ?? 0 };
}

// `asking`: the call waits for the user's approval (nothing ran yet).
function toolItem(call: { id: string; name: string; args: Json }, receipt: Receipt | undefined, asking = false): Json {
  const target = activityTarget(call.args);
  const item: Json = { id: call.id, kind: "tool", command: call.name, status: "inProgress", args: activityArgs(call.args) };
  if (target !== undefined) item.target = target;
  if (asking && !receipt) item.approval = "waiting";
  if (receipt) {
    const counts = receipt.status === "succeeded" ? changeCounts(receipt) : undefined;
    if (counts) item.change = counts;
    item.status = receipt.status === "succeeded" ? "completed" : "failed";
    item.output = escapeModelText(outputOf(receipt, call.name));
    if (receipt.status === "cancelled") item.interrupted = true;
    const summary = receiptSummary(call.name, call.args, receipt);
    if (summary !== undefined) item.summary = escapeModelText(summary);
    const research = researchItem(call.name, receipt, (summaryText) => firstUnits(summaryText, OUTPUT_CHARS));
    if (research) {
      const summaryText = escapeModelText(research.summary);
      item.research = { ...research, summary: summaryText, limitations: research.limitations.map(escapeModelText) };
      item.output = summaryText;
    }
  }
  return item;
}

function steeringItem(entry: { id: string; text: string; status?: string }): string {
  return execMarkup({ id: `steering-${entry.id}`, kind: "steering", status: entry.status === "pending" ? "inProgress" : "completed", summary: escapeModelText(entry.text) });
}

// A tool step's receipt. An output the engine stored itself (the model saw
// only its preview) counts as a stored result: its step's reference joins
// the receipt, so the row tells no summary of a text the model never read.
function stepReceipt(step: Json): Receipt {
  const receipt = object(step.receipt) as Receipt;
  return step.outputReference !== undefined && receipt.dataReference === undefined ? { ...receipt, dataReference: step.outputReference } : receipt;
}

// The receipts of a run's calls, matched to the calls by call id. A
// model may give two calls the same id (one per step, or none at all), so
// each id keeps its receipts in journal order and every call of that id
// takes the next one: a call never shows the receipt of a later call.
class Receipts {
  private readonly byId = new Map<string, Receipt[]>();

  constructor(turns: Json[]) {
    for (const turn of turns) {
      for (const step of list(turn.steps)) {
        if (step.kind !== "tool") continue;
        const id = text(step.callId);
        const queue = this.byId.get(id);
        if (queue) queue.push(stepReceipt(step));
        else this.byId.set(id, [stepReceipt(step)]);
      }
    }
  }

  take(id: string): Receipt | undefined {
    return this.byId.get(id)?.shift();
  }
}

// Activity item ids, unique within the content: the view merges items by
// id, so a repeated or empty call id gets a suffix by its occurrence.
class ItemIds {
  private readonly seen = new Map<string, number>();

  next(id: string): string {
    const count = (this.seen.get(id) ?? 0) + 1;
    this.seen.set(id, count);
    if (id === "") return `call#${count}`;
    return count === 1 ? id : `${id}#${count}`;
  }
}

export function projectContent(snapshot: RunSnapshot): string {
  const receipts = new Receipts(list(snapshot.turns));
  const asking = new Set(list(snapshot.pendingCalls).filter((call) => call.approval === "waiting").map((call) => text(call.id)));
  const ids = new ItemIds();
  const steering = steeringItems(snapshot);
  const placed = new Set<string>();
  const shown = new Set<string>();
  let out = "";
  // The text of the last model step shown: a completed run's answer that
  // it already holds is not repeated.
  let lastText = "";
  for (const turn of list(snapshot.turns)) {
    for (const entry of steering) {
      if (entry.turnIndex === turn.index && !placed.has(entry.id)) {
        placed.add(entry.id);
        out += steeringItem(entry);
      }
    }
    for (const [i, step] of list(turn.steps).entries()) {
      if (step.kind !== "model") continue;
      const phase = step.phase;
      if (phase === "contract" || phase === "review") {
        // Control phases show only their reasoning, as one row.
        out += execMarkup({ ...phaseItem(`phase-${text(turn.index)}-${i}`, phase, "completed", text(step.reasoning) || text(step.content)) });
        continue;
      }
      if (text(step.reasoning)) out += thinkMarkup(text(step.reasoning));
      lastText = escapeModelText(text(step.content));
      out += lastText;
      for (const raw of list(step.toolCalls)) {
        const call = callOf(raw);
        shown.add(call.id);
        out += execMarkup(toolItem({ ...call, id: ids.next(call.id) }, receipts.take(call.id), asking.has(call.id)));
      }
    }
  }
  // Calls still waiting for their result, then results no shown call owns.
  for (const raw of list(snapshot.pendingCalls)) {
    const call = callOf(raw);
    if (shown.has(call.id)) continue;
    shown.add(call.id);
    out += execMarkup(toolItem({ ...call, id: ids.next(call.id) }, receipts.take(call.id), asking.has(call.id)));
  }
  for (const evidence of list(snapshot.evidence)) {
    const id = text(evidence.operationId) || text(evidence.callId);
    if (!id || shown.has(id)) continue;
    shown.add(id);
    out += execMarkup(toolItem({ id: ids.next(id), name: text(evidence.toolId) || text(evidence.toolName), args: {} }, object(evidence.receipt) as Receipt));
  }
  for (const entry of steering) if (!placed.has(entry.id)) out += steeringItem(entry);
  if (snapshot.state === "completed") {
    const final = escapeModelText(text(snapshot.result?.text));
    if (final && final !== lastText && !out.endsWith(final)) out += (out ? "\n\n" : "") + final;
  }
  if (FAILURE_STATES.has(snapshot.state)) out += `${out ? "\n\n" : ""}Ошибка: ${escapeModelText(runFailureText(snapshot))}`;
  return out;
}

const FAILURE_STATES = new Set(["failed", "blocked", "budget_exhausted"]);

export const FAILURE_TEXTS = {
  unknownEffect: "Неизвестно, выполнилось ли последнее действие",
  blocked: "Задача приостановлена: требуется действие.",
  budget: "Достигнут лимит выполнения задачи.",
  failed: "Выполнение задачи завершилось с ошибкой.",
} as const;

// The sentence for an action whose outcome is unknown, with its label.
export function unknownEffectText(label: string): string {
  return label ? `${FAILURE_TEXTS.unknownEffect}: ${label}.` : `${FAILURE_TEXTS.unknownEffect}.`;
}

// Why a failed, blocked or budget-exhausted run stopped: a blocked run
// whose last action has an unknown outcome says so; otherwise the run's
// error message, else its code, else a text for its state.
export function runFailureText(snapshot: RunSnapshot): string {
  const unknown = snapshot.interaction?.kind === "unknown_effect" || snapshot.error?.code === "outcome_unknown";
  if (snapshot.state === "blocked" && unknown) return unknownEffectText(text(snapshot.interaction?.toolId));
  const message = text(snapshot.error?.message).trim();
  const code = text(snapshot.error?.code).trim();
  if (message || code) return errorSentence({ code: code || undefined, message });
  if (snapshot.state === "blocked") return FAILURE_TEXTS.blocked;
  if (snapshot.state === "budget_exhausted") return FAILURE_TEXTS.budget;
  return FAILURE_TEXTS.failed;
}

function taskOf(task: unknown): Json | undefined {
  const t = object(task);
  if (Object.keys(t).length === 0) return undefined;
  const shown: Json = {};
  for (const key of TASK_FIELDS) if (t[key] !== undefined) shown[key] = t[key];
  return shown;
}

export function projectRun(snapshot: RunSnapshot): Json {
  const request = object(snapshot.request);
  const binding = object(request.binding);
  const config = object(snapshot.config);
  const interruption = object(snapshot.interruption);
  const interaction = snapshot.interaction ?? null;
  const background = config.executor === "background-v1" || object(snapshot.execution).executor === "background-v1";
  const run: Json = {
    engine: ENGINE_ID,
    runId: snapshot.id,
    ...(background ? { executor: "background-v1", projectPath: binding.cwd ?? null } : {}),
    activity: snapshot.activity ?? null,
    accounting: {
      scope: snapshot.scope,
      binding: {
        model: binding.model,
        provider: binding.provider,
        baseUrl: binding.baseUrl,
        modelSourceUrl: binding.modelSourceUrl,
        modelMode: binding.modelMode,
        modelParameters: binding.modelParameters,
        reasoningEffort: binding.reasoningEffort ?? "auto",
      },
    },
    startedAt: snapshot.createdAt ?? null,
    profile: config.profile ?? null,
    state: snapshot.state,
    stepCount: snapshot.stepCount ?? 0,
    operationCount: Array.isArray(snapshot.evidence) ? snapshot.evidence.length : 0,
    revision: snapshot.revision,
    steering: steeringItems(snapshot),
    interruption: snapshot.interruption ?? null,
    interaction,
    questions: snapshot.questions ?? [],
    reportBinding: { provider: binding.provider, model: binding.model, accessMode: binding.accessMode },
  };
  for (const key of ["repairingToolArguments", "kivPlan", "fileCheckpoint", "execution", "research", "completionStatus"] as const) {
    if (snapshot[key] !== undefined) run[key] = snapshot[key];
  }
  // The budget the run works with, so a paused run continues from its own.
  if (config.executionBudget !== undefined) run.executionBudget = config.executionBudget;
  if (interaction?.kind === "unknown_effect") run.unknownEffect = { label: interaction.toolId ?? "", operationId: interaction.operationId ?? "" };
  const code = snapshot.error?.code;
  if (typeof code === "string" && ERROR_CODE.test(code)) run.errorCode = code;
  const reason = text(interruption.reason);
  if (MESSAGE_REASONS.has(reason)) run.interruptionMessage = text(interruption.message).slice(0, INTERRUPTION_CHARS);
  const task = taskOf(snapshot.task);
  if (task) run.task = task;
  return run;
}

export function projectSnapshot(snapshot: RunSnapshot): RunProjection {
  return { agentRun: projectRun(snapshot), content: projectContent(snapshot) };
}
