// Tool work of a run. An item that waits for approval is only asked about:
// the user's answer (or the policy's permit) goes back as PermitWork, and
// the engine offers the item again once it may run. Any other item is
// claimed (Claim makes sure one executor runs it), performed by the tool
// executor and completed with its receipt.
import { approveWork, type ChangeShown, type WorkApproval, type WorkPermit } from "../tools/approvals/approve-work";
import { approvalChange } from "../tools/project/approval-preview";
import { entryFromRoute, type EngineBridges, type ExecutionRun, type HandlerResult, type ToolExecutor } from "../tools/executor";
import type { PermissionDecision, ToolWorkItem } from "../tools/types";
import { durableFileBridges } from "./durable";
import type { KernelRequests } from "./requests";
import type { WorkItem } from "./poll";

export interface ToolWorkContext {
  requests: KernelRequests;
  chatId: string;
  execute: ToolExecutor;
  // The run as the executor sees it; the engine bridges and the result
  // store of each item are added here.
  run: Omit<ExecutionRun, "bridges" | "store">;
  approve?: (work: WorkApproval, signal: AbortSignal, change?: ChangeShown) => Promise<WorkPermit>;
  // The preview the file-change dialog shows for a project write or edit
  // (default: the file as it is, read through the native command).
  changeOf?: (toolName: string, args: Record<string, unknown>, folder: string) => Promise<ChangeShown | undefined>;
  // Permits given through PermitWork, by work id, for when the item comes back.
  permits?: Map<string, { permit?: unknown }>;
  // Whether the run keeps a file checkpoint: then project reads and writes
  // go through the engine.
  durable?: () => boolean;
}

export function toolWorkItem(item: WorkItem, executorId: string, chatId: string): ToolWorkItem {
  const operation = item.operation ?? { id: item.id, toolId: "" };
  return {
    workId: item.id,
    executorId,
    runId: item.runId,
    operationId: operation.id,
    chatId,
    toolName: operation.toolId,
    arguments: operation.arguments && typeof operation.arguments === "object" ? operation.arguments : {},
  };
}

// What an engine-run tool answers, as a handler result.
function handlerResult(answer: unknown): HandlerResult {
  if (typeof answer === "string") return { data: answer };
  const a = (answer ?? {}) as { text?: unknown; error?: { code?: unknown; message?: unknown } };
  if (a.error && typeof a.error === "object") {
    return { error: { code: typeof a.error.code === "string" ? a.error.code : undefined, message: String(a.error.message ?? a.error.code ?? "") } };
  }
  return { data: typeof a.text === "string" ? a.text : JSON.stringify(answer ?? null) };
}

// The engine took the item over ({accepted: true}): it completes the item
// itself, so the executor sends no Complete.
const handedOver = (answer: unknown): boolean => (answer as { accepted?: unknown } | null)?.accepted === true;

// The engine's bridges for one work item: each names the item and this
// executor. `onHandedOver` hears that the engine took the item over.
export function engineBridges(requests: KernelRequests, workId: string, onHandedOver?: () => void): EngineBridges {
  const call = (command: Parameters<KernelRequests["engineTool"]>[0]) => () => requests.engineTool(command, workId);
  return {
    exploreProject: async () => {
      const answer = await requests.engineTool("ExploreProject", workId);
      if (handedOver(answer)) onHandedOver?.();
      return handlerResult(answer);
    },
    researchWeb: async () => handlerResult(await requests.engineTool("ResearchWeb", workId)),
    files: {
      workId,
      executorId: requests.executorId,
      readFile: call("ReadFile"),
      writeFile: call("WriteFile"),
      readSource: call("ReadSource"),
      readResearchFile: call("ReadResearchFile"),
    },
  };
}

// The bridges of one item; a durable run adds the project file bridges.
function itemBridges(context: ToolWorkContext, workId: string, onHandedOver: () => void): EngineBridges {
  const bridges = engineBridges(context.requests, workId, onHandedOver);
  if (!context.durable?.()) return bridges;
  return { ...bridges, files: { ...bridges.files, ...durableFileBridges(context.requests, workId) } };
}

// The project server's writes and edits ask as file changes.
const CHANGE_TOOLS: ReadonlySet<string> = new Set(["project_write_file", "project_edit_file"]);

// What a project write or edit would change, for its dialog; none for any
// other call, without a folder, or when the preview cannot be made.
async function changeOf(context: ToolWorkContext, route: { serverId: string; name: string }, args: Record<string, unknown>): Promise<ChangeShown | undefined> {
  const folder = context.run.folder;
  if (!folder || route.serverId !== "zendrik-project" || !CHANGE_TOOLS.has(route.name)) return undefined;
  return (context.changeOf ?? approvalChange)(route.name, args, folder).catch(() => undefined);
}

async function askApproval(item: WorkItem, context: ToolWorkContext, signal: AbortSignal): Promise<void> {
  const work = toolWorkItem(item, context.requests.executorId, context.chatId);
  const route = context.run.routes.find((r) => r.id === work.toolName);
  let permit: WorkPermit;
  if (!route) permit = { allowed: false };
  else {
    const entry = context.run.entryOf?.(route) ?? entryFromRoute(route);
    // A background run recorded the decision for each tool; an item waits
    // here only when that decision is not a plain allow of a non-command.
    const decision: PermissionDecision = route.permission ?? "ask";
    const change = decision === "ask" ? await changeOf(context, route, work.arguments) : undefined;
    const approve = context.approve ?? ((asked: WorkApproval, s: AbortSignal, shown?: ChangeShown) => approveWork(asked, s, { change: shown }));
    permit = await approve(
      {
        entry,
        arguments: work.arguments,
        decision,
        account: context.run.scope.accountId,
        chatId: context.chatId,
        chatTitle: context.run.chatTitle,
        folder: context.run.folder,
      },
      signal,
      change,
    );
  }
  if (signal.aborted) return;
  await context.requests.permitWork(item.id, permit.allowed, permit.allowed ? permit.permit : undefined);
  if (permit.allowed) context.permits?.set(item.id, permit.permit !== undefined ? { permit: permit.permit } : {});
}

export async function runToolWork(item: WorkItem, context: ToolWorkContext, signal: AbortSignal): Promise<void> {
  if (item.needsApproval) return askApproval(item, context, signal);
  const { requests } = context;
  const claim = await requests.claim(item.id);
  if (!claim?.claimed) return;
  const work = toolWorkItem(item, requests.executorId, context.chatId);
  const permitted = context.permits?.get(item.id);
  let engineOwns = false;
  const bridges = itemBridges(context, item.id, () => (engineOwns = true));
  const receipt = await context.execute(work, { ...context.run, bridges, store: { invoke: requests.invoke } }, { signal, ...(permitted ? { permitted } : {}) });
  context.permits?.delete(item.id);
  if (engineOwns) return;
  await requests.complete(item.id, receipt);
}
