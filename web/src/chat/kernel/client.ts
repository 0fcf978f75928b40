// The kernel client of one bridge: one executor id per page load, one live
// run per chat. `stream` starts (or resumes, or answers) a run and follows
// it to its end, performing the interface's work and projecting every
// snapshot into the assistant message.
import { AdjustmentStore } from "../../models/call/adjustments";
import type { StepDeps } from "../../models/call/step";
import { systemClock, type Clock } from "../../models/clock";
import type { KernelInvoke } from "../../models/kernel-request";
import { toolDefinition } from "../tools/catalogue";
import type { ExecutionRun, ToolExecutor } from "../tools/executor";
import { backgroundRoutes, toolRoutes } from "../tools/routes";
import type { PermissionInput } from "../tools/permission";
import type { ToolEntry } from "../tools/types";
import { isDurable } from "./durable";
import { KernelClientError } from "./errors";
import { runModelWork } from "./model";
import { modelStepCall, stepPreparer, type BaseStepRequest, type PreparerOptions } from "./model-call";
import { followOutput, PartialOutput, readOutput } from "./partial";
import { pollRun, type WorkItem } from "./poll";
import { projectSnapshot, type RunProjection } from "./projection";
import { createRequests, kernelScope, runKey, type KernelRequests, type KernelScope, type StartRequest } from "./requests";
import { mergeProjections, observeBackground, savedProjections, type SavedProjection } from "./runs";
import { runOutcome, runPhase, SnapshotChain, type RunSnapshot } from "./snapshot";
import { ActiveRuns, runTools, startConfig, startOrAdopt, statusCache, type KernelStatus, type StartConfigInput } from "./start";
import { cancelChat, ChatSteering, pauseChat, type SteerResult } from "./steer";
import { runToolWork, type ToolWorkContext } from "./work";
import { createAttemptRelay } from "../attempts/relay";
import type { DiagnosticsSend } from "./step-record";

export const MODEL_WORK_UNAVAILABLE = "Этот исполнитель не выполняет шаги модели.";

export interface StreamInput {
  accountId: string;
  chatId: string;
  provider: string;
  request: Omit<StartRequest, "tools" | "toolRoutes">;
  // The chat's registry entries; the planning tools are added here.
  registry: readonly ToolEntry[];
  internetForbidden: boolean;
  config: Omit<StartConfigInput, "tools" | "background">;
  // The permission context recorded with a background run's routes.
  permission: Omit<PermissionInput, "entry">;
  // The run as the tool executor sees it.
  execution: Omit<ExecutionRun, "bridges" | "store" | "routes" | "scope">;
  // Instead of Start: go on with a paused run, or answer its question.
  resume?: { runId: string; interruptionId: string; executionBudget?: unknown };
  answer?: { runId: string; questionId: string; answer: string; sourcePaths?: unknown };
  // Instead of Start: follow a run of the chat that is already under way,
  // such as one this page recovered after the page that started it closed.
  follow?: { runId: string };
  // The run's model, for the steps the interface performs itself: the
  // request the model-call client sends and the step input's options.
  model?: { request: BaseStepRequest; step: PreparerOptions };
}

export interface StreamMeta {
  onProjection: (projection: RunProjection, phase: string) => void;
  onRunId?: (runId: string) => void;
  // The assistant message's markup as a model step streams.
  onModelOutput?: (markup: string) => void;
}

export interface StreamResult {
  runId: string;
  cancelled: boolean;
  text: string;
}

export interface ClientDeps {
  invoke: KernelInvoke;
  status?: () => Promise<unknown>;
  execute: ToolExecutor;
  // Performs a model step of a run the interface executes itself (default:
  // the step input and the model-call client, with the stream's `model`).
  modelWork?: (item: WorkItem, requests: KernelRequests, signal: AbortSignal) => Promise<void>;
  // The model-call client's seams (default: the page's fetch and clock).
  modelCall?: Partial<StepDeps>;
  executorId?: string;
  clock?: Clock;
  newId?: () => string;
  // Sends a model-step record to the log (agent_kernel_diagnostics); the
  // runs' attempts are relayed only with it.
  diagnostics?: DiagnosticsSend;
  // The pace of reading a streaming step's output (default: the page's
  // clock): apart from `clock`, so the run's poll loop keeps its own pace.
  outputClock?: Clock;
}

export function createKernelClient(deps: ClientDeps) {
  const executorId = deps.executorId ?? crypto.randomUUID();
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const status = statusCache(deps.status);
  const active = new ActiveRuns();
  const steering = new ChatSteering(newId);
  const listeners = new Set<() => void>();
  // The snapshot chain of each live run, by chat key: a confirmed steer's
  // snapshot goes through it, so a run blocked on a question that the steer
  // resumed is seen as resumed before the next poll.
  const chains = new Map<string, { chain: SnapshotChain; publish: (snapshot: RunSnapshot) => void; partial: PartialOutput | null }>();
  const requestsFor = (scope: KernelScope) => createRequests(deps.invoke, scope, executorId);
  // The streamed output of each run this client followed, by run id: kept
  // after its stream ends, so a run stopped mid-step keeps its text.
  const outputs = new Map<string, { partial: PartialOutput; requests: KernelRequests; runId: string; onChange: () => void }>();
  const changed = () => listeners.forEach((listener) => listener());
  // Parameters a provider refused stay refused for the page's lifetime.
  const adjustments = deps.modelCall?.adjustments ?? new AdjustmentStore();
  const relay = deps.diagnostics ? createAttemptRelay({ send: deps.diagnostics, clock: deps.clock }) : null;
  const relayFor = (requests: KernelRequests) => (relay ? (runId: string) => relay.forRun(requests, runId) : undefined);

  // The model steps of one stream, performed by the page's model-call client.
  function defaultModelWork(model: NonNullable<StreamInput["model"]>, meta: StreamMeta): ClientDeps["modelWork"] {
    const clock = deps.clock ?? systemClock;
    const call = modelStepCall(model.request, {
      fetch: deps.modelCall?.fetch ?? ((...args: Parameters<typeof fetch>) => fetch(...args)),
      clock: deps.modelCall?.clock ?? clock,
      adjustments,
    });
    const preparer = stepPreparer(() => model.step);
    return (item, requests, signal) =>
      runModelWork(item, { requests, ...preparer, call, onOutput: (markup) => meta.onModelOutput?.(markup), clock, newId }, signal);
  }

  function dispatch(requests: KernelRequests, context: ToolWorkContext, modelWork = deps.modelWork) {
    return (item: WorkItem, signal: AbortSignal) => {
      if (item.kind === "model") {
        if (!modelWork) return Promise.reject(new KernelClientError("model_work_unavailable", MODEL_WORK_UNAVAILABLE));
        return modelWork(item, requests, signal);
      }
      return runToolWork(item, context, signal);
    };
  }

  async function stream(input: StreamInput, signal: AbortSignal, meta: StreamMeta): Promise<StreamResult> {
    const kernel: KernelStatus = await status(input.provider);
    const scope = kernelScope(input.accountId);
    const key = runKey(scope, input.chatId);
    active.claim(key);
    changed();
    try {
      const requests = requestsFor(scope);
      const tools = runTools(input.registry, input.internetForbidden);
      const routes = kernel.background ? backgroundRoutes(tools, input.permission) : toolRoutes(tools);
      let first: unknown;
      if (input.resume) first = await requests.resume(input.resume.runId, input.resume.interruptionId, input.resume.executionBudget);
      else if (input.answer) first = await requests.answer(input.answer.runId, input.answer.questionId, input.answer.answer, input.answer.sourcePaths);
      else if (input.follow) first = null;
      else {
        const { config } = startConfig({ ...input.config, tools, background: kernel.background });
        first = await startOrAdopt(requests, {
          commandId: newId(),
          chatId: input.chatId,
          request: { ...input.request, tools: tools.map((entry) => ({ id: entry.safeName, ...toolDefinition(entry) })), toolRoutes: routes },
          config,
        });
      }
      const runId = input.resume?.runId ?? input.answer?.runId ?? input.follow?.runId ?? (first as { id?: unknown } | null)?.id;
      if (typeof runId !== "string") throw new KernelClientError("invalid_kernel_response", "Ядро вернуло состояние другой задачи.");
      active.set(key, runId);
      meta.onRunId?.(runId);
      const chain = new SnapshotChain({ runId, chatId: input.chatId, scope });
      // A run the engine drives itself streams its model steps as events:
      // their output so far follows the projected content.
      const partial = kernel.background ? new PartialOutput() : null;
      const publish = (snapshot: RunSnapshot) => {
        const projection = projectSnapshot(snapshot);
        const streamed = partial?.shownWith(snapshot) ?? "";
        meta.onProjection(streamed ? { ...projection, content: projection.content + streamed } : projection, runPhase(snapshot));
      };
      chains.set(key, { chain, publish, partial });
      const output = partial ? { partial, requests, runId, onChange: () => void (chain.current() && publish(chain.current()!)) } : null;
      if (output) outputs.set(runId, output);
      const following = new AbortController();
      const followed = output ? followOutput({ ...output, current: () => chain.current(), signal: following.signal, clock: deps.outputClock }) : null;
      const context: ToolWorkContext = {
        requests,
        chatId: input.chatId,
        execute: deps.execute,
        run: { ...input.execution, routes, scope },
        permits: new Map(),
        durable: () => isDurable(chain.current()),
      };
      const final = await pollRun({
        requests,
        chain,
        runId,
        background: kernel.background,
        execute: dispatch(requests, context, deps.modelWork ?? (input.model ? defaultModelWork(input.model, meta) : undefined)),
        publish: (accepted) => publish(accepted.snapshot),
        // A steer voids the streamed output of the step under way; the
        // projection published next is the run's checkpoint without it.
        onSteeringChanged: (snapshot) => void output?.partial.clearForSteering(snapshot),
        steerInFlight: () => steering.pendingOf(key) !== undefined,
        signal,
        clock: deps.clock,
        relay: relayFor(requests)?.(runId),
      }).finally(() => following.abort());
      if (output) {
        // What the step streamed up to its stop is read to the end.
        await followed;
        await readOutput(output);
        publish(final);
        // Kept only while there is a stopped step's text to show.
        if (!output.partial.shownWith(final)) outputs.delete(runId);
      }
      const outcome = runOutcome(final);
      if (outcome.kind === "failed") throw new KernelClientError(outcome.code, outcome.message);
      return { runId, cancelled: outcome.kind === "cancelled", text: outcome.kind === "completed" ? outcome.text : "" };
    } finally {
      chains.delete(key);
      active.release(key);
      changed();
    }
  }

  return {
    executorId,
    status,
    stream,
    requestsFor,
    activeRun: (scope: KernelScope, chatId: string) => active.get(runKey(scope, chatId)) || null,
    // The output a followed run streamed and `snapshot` does not hold yet
    // (read to its end first): what a reply shows after the projected
    // content, such as the text of a step stopped mid-stream.
    async streamedOutput(runId: string, snapshot: RunSnapshot): Promise<string> {
      const entry = outputs.get(runId);
      if (!entry) return "";
      await readOutput({ ...entry, onChange: () => undefined });
      return entry.partial.shownWith(snapshot);
    },
    activeChats: () => active.keys(),
    onActivity(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    savedProjections: (scope: KernelScope, chatId: string, background: boolean) =>
      savedProjections(requestsFor(scope), chatId, { background, live: new Set(active.keys().map((k) => active.get(k)!).filter(Boolean)) }),
    mergeProjections: (messages: readonly unknown[], saved: readonly SavedProjection[]) => mergeProjections(messages, saved),
    observeBackground: (scope: KernelScope, chatId: string, options: Omit<Parameters<typeof observeBackground>[2], "execute"> & { execution: ToolWorkContext["run"] }) => {
      const requests = requestsFor(scope);
      const context: ToolWorkContext = { requests, chatId, execute: deps.execute, run: options.execution, permits: new Map() };
      // The observed run's model step streams as it does for a run this page
      // started: read from its events at the same pace.
      const output = (runId: string, current: () => RunSnapshot | null, onChange: () => void, signal: AbortSignal) => {
        const partial = new PartialOutput();
        void followOutput({ requests, runId, partial, current, onChange, signal, clock: deps.outputClock });
        return partial;
      };
      return observeBackground(requests, chatId, { ...options, execute: dispatch(requests, context), clock: options.clock ?? deps.clock, relay: relayFor(requests), output });
    },
    async steerChat(scope: KernelScope, chatId: string, runId: string | null, text: string): Promise<SteerResult> {
      const key = runKey(scope, chatId);
      const result = await steering.steer(requestsFor(scope), key, runId ?? active.get(key) ?? null, text);
      const live = chains.get(key);
      const accepted = live ? await live.chain.accept(result.snapshot).catch(() => null) : null;
      if (accepted && live) {
        if (accepted.steeringChanged) live.partial?.clearForSteering(accepted.snapshot);
        live.publish(accepted.snapshot);
      }
      return result;
    },
    pauseChat: (scope: KernelScope, chatId: string) => pauseChat(requestsFor(scope), chatId, active.get(runKey(scope, chatId)) || null),
    cancelChat: (scope: KernelScope, chatId: string) => cancelChat(requestsFor(scope), chatId, active.get(runKey(scope, chatId)) || null),
  };
}

export type KernelClient = ReturnType<typeof createKernelClient>;
