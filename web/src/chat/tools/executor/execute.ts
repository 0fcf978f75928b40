// The tool executor: one work item of a run in, one receipt out. In order:
// the route must be one the run recorded; web tools are refused when the
// request ruled out the internet; the permission decision (and the user's
// approval when it asks); the engine's own tools go to the engine's
// bridges and the built-in tools_load is answered here; everything else
// runs its handler. Failures become receipts by what is known of their
// effect, and the receipt is fitted to the kernel's size limits.
import type { ActivityItem, PermissionDecision, PermissionMode, ToolEntry, ToolReceipt, ToolRoute, ToolRules, ToolWorkItem } from "../types";
import { errorText } from "../../../models/kernel-request";
import type { PermissionInput } from "../permission";
import type { ToolCall } from "../../../models/call/read";
import type { ExecutedTool } from "../../../models/call/rounds";
import {
  isBuiltInServer,
  ToolError,
  type FileBridges,
  type HandlerContext,
  type HandlerRegistry,
  type HandlerResult,
  type KernelScope,
  type ToolHandler,
} from "./handlers";
import { toolActivity } from "./activity";
import { firstUnits, fitReceipt, resultLimitReceipt, storeMedia, type ResultStore } from "./receipts";

export const ERROR_MESSAGE_UNITS = 1024;
export const TEXT_UNAVAILABLE = "Инструмент не входит в сохранённый набор задачи.";
export const TEXT_NO_INTERNET = "В исходном запросе пользователь запретил интернет. Веб-инструмент не выполнен.";
export const TEXT_NOT_READY = "Инструмент ещё не готов — повтори через секунду.";
export const TEXT_COMMAND_REFUSED = "Пользователь не разрешил системную команду. Она не запущена.";
export const TEXT_APPROVAL_ABORTED = "Подтверждение отменено.";
export const TEXT_CANCELLED = "Операция отменена или аккаунт изменился.";
export const deniedText = (tool: string) => `Инструмент ${tool} запрещён политикой.`;
export const refusedText = (tool: string) => `Пользователь отклонил вызов ${tool}.`;
export const changeRefusedText = (path: string) =>
  `Пользователь не применил изменения в ${path}. Файл не изменён. Спроси, что поправить, прежде чем пробовать снова.`;

const COMMAND_TOOLS = new Set(["project_run_command", "project_job_start"]);
const CHANGE_TOOLS = new Set(["project_write_file", "project_edit_file"]);
const WEB_SERVER = "zendrik-web";
const PROJECT_SERVER = "zendrik-project";
// The engine's code for research that may have been charged without an answer.
const BILLING_UNKNOWN = "research_billing_unknown";

export type DecideInput = PermissionInput;
export type Decide = (input: DecideInput) => PermissionDecision;

// What the approval step is asked: the call, what it is, and the decision.
// An "ask" goes to the user; an "allow" of a command only fetches the
// command's one-time permit.
export interface ExecutorAsk {
  entry: ToolEntry;
  route: ToolRoute;
  item: ToolWorkItem;
  kind: "command" | "change" | "tool";
  decision: "ask" | "allow";
  run: ExecutionRun;
}
// "failed": a command whose permit was refused; the text is its failure.
export type ApprovalOutcome =
  | { outcome: "allowed"; permit?: unknown }
  | { outcome: "refused"; text?: string }
  | { outcome: "failed"; text: string }
  | { outcome: "aborted"; text?: string };
export type Approve = (ask: ExecutorAsk, signal: AbortSignal) => Promise<ApprovalOutcome>;

// The chat's standing permissions, read at each call (a grant given during
// the run counts from the next call).
export interface PermissionPolicy {
  mode: PermissionMode;
  rules: ToolRules;
  mailGrant: boolean;
  projectAlwaysApply: boolean;
}

// The tools the engine performs itself; each answers like a handler.
export interface EngineBridges {
  exploreProject?: (item: ToolWorkItem, signal: AbortSignal) => Promise<HandlerResult>;
  researchWeb?: (item: ToolWorkItem, signal: AbortSignal) => Promise<HandlerResult>;
  files?: FileBridges;
}

export interface ExecutionRun {
  routes: readonly ToolRoute[];
  scope: KernelScope;
  internetForbidden: boolean;
  policy: () => PermissionPolicy;
  // The registry entry of a route when the caller has it; otherwise the
  // entry is made from the route.
  entryOf?: (route: ToolRoute) => ToolEntry | undefined;
  bridges?: EngineBridges;
  // Where oversized and media results go; null when the call is no engine
  // work item (the direct path).
  store: Omit<ResultStore, "scope" | "workId" | "executorId" | "operationId"> | null;
  // Told when a recorded call starts and when its receipt is ready.
  onActivity?: (item: ActivityItem) => void;
  // Answers tools_load of the built-in servers over this run's catalogue
  // (before the executor's own).
  toolsLoad?: ToolHandler;
  // Shown in approval dialogs: the chat's title and project folder (a
  // command's permit is issued for that folder).
  chatTitle?: string;
  folder?: string | null;
}

export interface ExecuteOptions {
  signal: AbortSignal;
  // The call was already approved (a background run's PermitWork).
  permitted?: { permit?: unknown };
}

export interface ExecutorDeps {
  decide: Decide;
  approve: Approve;
  handlers: HandlerRegistry;
  // Answers tools_load of the built-in servers.
  toolsLoad?: ToolHandler;
}

export type ToolExecutor = (item: ToolWorkItem, run: ExecutionRun, options: ExecuteOptions) => Promise<ToolReceipt>;

export function failure(status: ToolReceipt["status"], code: string, message: string): ToolReceipt {
  return { status, error: { code: code || "executor_error", message: firstUnits(message, ERROR_MESSAGE_UNITS) } };
}

export function entryFromRoute(route: ToolRoute): ToolEntry {
  return {
    serverId: route.serverId,
    mcpName: route.name,
    sourceIdentity: JSON.stringify([route.serverId, route.name]),
    safeName: route.id,
    description: "",
    inputSchema: { type: "object" },
    connectionBinding: route.connectionBinding,
    annotations: route.annotations,
    pinned: route.pinned,
    builtIn: isBuiltInServer(route.serverId),
  };
}

// Only the project server's own tools are commands or file changes; an MCP
// tool of the same name is a plain tool call.
function askKind(route: ToolRoute): ExecutorAsk["kind"] {
  if (route.serverId !== PROJECT_SERVER) return "tool";
  if (COMMAND_TOOLS.has(route.name)) return "command";
  if (CHANGE_TOOLS.has(route.name)) return "change";
  return "tool";
}

function changedPath(args: Record<string, unknown>): string {
  for (const key of ["path", "file_path", "filepath", "filename", "file"]) {
    const value = args[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return "файле";
}

// The permission step: the permit when the call may run (none for most
// tools), else the receipt that ends it.
async function permission(
  deps: ExecutorDeps,
  item: ToolWorkItem,
  route: ToolRoute,
  entry: ToolEntry,
  run: ExecutionRun,
  options: ExecuteOptions,
): Promise<{ receipt: ToolReceipt } | { permit?: unknown }> {
  if (options.permitted) return { permit: options.permitted.permit };
  const policy = run.policy();
  const decision = route.permission === "deny" ? "deny" : deps.decide({ entry, ...policy });
  if (decision === "deny") return { receipt: failure("failed", "tool_denied", deniedText(item.toolName)) };
  const kind = askKind(route);
  if (decision === "allow" && kind !== "command") return {};
  let answer: ApprovalOutcome;
  try {
    answer = await deps.approve({ entry, route, item, kind, decision, run }, options.signal);
  } catch {
    return { receipt: failure("cancelled", "approval_aborted", TEXT_APPROVAL_ABORTED) };
  }
  if (answer.outcome === "allowed") return { permit: answer.permit };
  if (answer.outcome === "failed") return { receipt: failure("failed", "permit_refused", answer.text) };
  if (answer.outcome === "aborted") {
    return { receipt: failure("cancelled", "approval_aborted", answer.text ?? TEXT_APPROVAL_ABORTED) };
  }
  const text =
    answer.text ??
    (kind === "command"
      ? TEXT_COMMAND_REFUSED
      : kind === "change"
        ? changeRefusedText(changedPath(item.arguments))
        : refusedText(item.toolName));
  return { receipt: failure("failed", "permission_denied", text) };
}

// How a failure ends the call: the effect of a failed engine-run tool is
// the engine's; an error that declares no effect failed (or was
// cancelled); any other may have changed something.
export function errorReceipt(error: unknown, engineRun: boolean, aborted: boolean): ToolReceipt {
  const code = error instanceof ToolError ? error.code : codeOf(error);
  const message = errorText(error);
  const billingUnknown = (error instanceof ToolError && error.billingUnknown) || code === BILLING_UNKNOWN;
  if (billingUnknown) return failure("outcome_unknown", code, message);
  if (engineRun) return failure("failed", code, message);
  if (error instanceof ToolError && error.noEffect) return failure(aborted ? "cancelled" : "failed", code, message);
  return failure("outcome_unknown", code, message);
}

function codeOf(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === "string" && /^[A-Za-z0-9_]{1,64}$/.test(code) ? code : "executor_error";
}

async function completed(result: HandlerResult, item: ToolWorkItem, run: ExecutionRun): Promise<ToolReceipt> {
  if (result.error) return failure("failed", result.error.code ?? "executor_error", result.error.message);
  const receipt: ToolReceipt = { status: "succeeded", data: result.data ?? "" };
  if (result.change) receipt.change = result.change;
  const store = run.store ? { ...run.store, scope: run.scope, workId: item.workId, executorId: item.executorId, operationId: item.operationId } : null;
  if (result.media && result.media.length > 0 && store) {
    const references = await storeMedia(store, result.media);
    if (references === null) return resultLimitReceipt();
    receipt.mediaReferences = references;
  }
  return fitReceipt(receipt, store);
}

export function createExecutor(deps: ExecutorDeps): ToolExecutor {
  const perform = performer(deps);
  return async (item, run, options) => {
    const route = run.routes.find((r) => r.id === item.toolName);
    if (!route) return failure("failed", "tool_unavailable", TEXT_UNAVAILABLE);
    run.onActivity?.(toolActivity(item));
    const receipt = await perform(item, route, run, options);
    run.onActivity?.(toolActivity(item, receipt));
    return receipt;
  };
}

function performer(deps: ExecutorDeps) {
  return async (item: ToolWorkItem, route: ToolRoute, run: ExecutionRun, options: ExecuteOptions): Promise<ToolReceipt> => {
    const entry = run.entryOf?.(route) ?? entryFromRoute(route);
    // Refused before any approval: the user is never asked about a call
    // that could not run anyway.
    if (run.internetForbidden && route.serverId === WEB_SERVER) {
      return failure("failed", "internet_forbidden", TEXT_NO_INTERNET);
    }
    const allowed = await permission(deps, item, route, entry, run, options);
    if ("receipt" in allowed) return allowed.receipt;
    const { signal } = options;
    if (signal.aborted) return failure("cancelled", "cancelled", TEXT_CANCELLED);

    const engineTool = engineBridge(route, run.bridges);
    const handler =
      (route.name === "tools_load" && entry.builtIn ? (run.toolsLoad ?? deps.toolsLoad) : undefined) ?? deps.handlers.handlerFor(route, entry.builtIn);
    let result: HandlerResult;
    try {
      if (engineTool !== undefined) {
        if (engineTool === null) return failure("failed", "tool_unavailable", TEXT_NOT_READY);
        result = await engineTool(item, signal);
      } else {
        if (!handler) return failure("failed", "tool_unavailable", TEXT_NOT_READY);
        const context: HandlerContext = {
          signal,
          runId: item.runId,
          operationId: item.operationId,
          chatId: item.chatId,
          scope: run.scope,
          bridges: run.bridges?.files ?? {},
          route,
          permit: allowed.permit,
        };
        result = await handler(item.arguments, context);
      }
      return await completed(result, item, run);
    } catch (error) {
      return errorReceipt(error, engineTool !== undefined, signal.aborted);
    }
  };
}

// The engine's bridge for a tool it performs itself: undefined for other
// tools, null when the caller passed no such bridge.
function engineBridge(route: ToolRoute, bridges: EngineBridges | undefined) {
  if (route.serverId === PROJECT_SERVER && route.name === "project_explore") return bridges?.exploreProject ?? null;
  if (route.serverId === WEB_SERVER && route.name === "web_research") return bridges?.researchWeb ?? null;
  return undefined;
}

export const TEXT_BAD_ARGUMENTS = "Аргументы вызова не являются JSON-объектом.";

// The direct path's tool callback: a model's call becomes a work item of the
// reply (no engine work behind it, so nothing is stored) and the receipt
// becomes the text the model reads.
export function directExecute(
  execute: ToolExecutor,
  run: Omit<ExecutionRun, "store">,
  reply: { runId: string; chatId: string; signal: AbortSignal },
): (call: ToolCall) => Promise<ExecutedTool> {
  return async (call) => {
    let args: unknown;
    try {
      args = call.arguments.trim() === "" ? {} : JSON.parse(call.arguments);
    } catch {
      args = null;
    }
    if (!args || typeof args !== "object" || Array.isArray(args)) return { ok: false, text: TEXT_BAD_ARGUMENTS };
    const item: ToolWorkItem = {
      workId: call.id,
      executorId: "direct",
      runId: reply.runId,
      operationId: call.id,
      chatId: reply.chatId,
      toolName: call.name,
      arguments: args as Record<string, unknown>,
    };
    const receipt = await execute(item, { ...run, store: null }, { signal: reply.signal });
    if (receipt.status === "succeeded") return { ok: true, text: receipt.data ?? "" };
    return { ok: false, text: receipt.error?.message ?? receipt.data ?? "" };
  };
}
