// The chat engine: one per open chat (and per side chat). It is the one
// writer of its chat's message list: it appends the user's turn and the
// reply, streams the reply from the agent engine (through the kernel
// client) or straight from the model (the direct path), merges run
// projections by assistant id, stores the list and tells the view when to
// draw.
import type { Clock } from "../../models/clock";
import type { DirectReply } from "../../models/call/rounds";
import { runDirectReply } from "../../models/call/rounds";
import { localEstimate } from "../../models/call/step";
import type { SystemMessage } from "../instructions/system";
import type { KernelClient, StreamInput } from "../kernel/client";
import { answerText } from "../markup/read";
import { AssistantMarkupWriter } from "../markup/write";
import { engineErrorText } from "../kernel/errors";
import { errorSentence } from "../../frame/errors/shown";
import { projectSnapshot } from "../kernel/projection";
import { mergeProjections, type SavedProjection } from "../kernel/runs";
import { kernelScope, type KernelRequests } from "../kernel/requests";
import type { RunSnapshot } from "../kernel/snapshot";
import { endRun as endKernelRun, STEER_TEXTS } from "../kernel/steer";
import { assistantMessageId, compactionId, userMessageId, type CompactionEntry, type AssistantMessage, type Attachment, type ChatMessage, type UserMessage } from "../messages";
import type { ChatStoreClient } from "../sessions/store-client";
import { compactionPrompt, joinSummaries, planCompaction, splitParts, summaryTokens } from "./compaction";
import { isContinuation } from "./continuation";
import { DEFAULT_CHAR_BUDGET, doneList, historyInput, type InputMessage } from "./history";
import { StoreWriter } from "./store-writer";
import { ENGINE_TEXTS } from "./texts";
import { workspaceSnapshot, type WorkspaceReads } from "./workspace";
import { sendResearchPackage, sendResultAction, type ResultCommand } from "./result-actions";
import { sourceEntries, type SourceEntry } from "../sources/extract";
import { cutByOutputLimit, raisedOutputLimit } from "./output-limit";
import { sourcesNotice } from "../sources/request";

export interface EngineModel {
  id: string;
  provider: string;
  tools: boolean;
  // The model window in tokens (a default when unknown).
  contextWindow?: number;
  // A local runtime model that must be loaded before it answers.
  needsLoad?: boolean;
  // The maximum output the model declares, in tokens.
  maxOutput?: number;
  // The output limit the user set for the model, asked for by every request.
  outputLimit?: number;
}

export interface ReplyEvent {
  kind: "completed" | "failed" | "question";
  chatId: string;
  assistantId: string;
  text: string;
}

export interface SendOptions {
  displayText?: string;
  apiText?: string;
  userInput?: string;
  attachments?: Attachment[];
  visionContext?: unknown;
  sourcePaths?: SourceEntry[];
  endedAssistantId?: string;
  resumeMessageId?: string;
  executionBudget?: unknown;
  answerQuestionId?: string;
  planHint?: string;
  // The reply's output limit in tokens (the provider's default when absent).
  outputLimit?: number;
}

// What the direct path's step needs to stream into the reply.
export interface DirectTurn {
  signal: AbortSignal;
  // The reply's output limit, when it has one of its own.
  maxOutput?: number;
  onText: (delta: string) => void;
  onReasoning: (delta: string) => void;
}

export interface TurnInfo {
  text: string;
  assistantId: string;
  userInput: string;
  sourcePaths: SourceEntry[];
}

type Kernel = Pick<KernelClient, "stream" | "steerChat" | "pauseChat" | "cancelChat" | "requestsFor"> & Partial<Pick<KernelClient, "streamedOutput">>;

export interface ChatEngineDeps {
  chatId: string;
  accountId: string;
  storageKey: string;
  clock: Clock;
  bridge: { agentKernelRequest?: unknown };
  kernel?: Kernel;
  // The engine path's run settings besides the turn's messages.
  kernelInput?: (turn: TurnInfo) => Omit<StreamInput, "request" | "resume" | "answer"> & { binding: Record<string, unknown> };
  // The direct path's rounds: step, tools and the tool executor.
  direct?: (turn: DirectTurn) => Omit<DirectReply, "messages">;
  store: Pick<ChatStoreClient, "write">;
  model: () => EngineModel | null;
  loadModel?: (model: EngineModel, signal: AbortSignal) => Promise<void>;
  systemMessages: (path: "engine" | "direct") => SystemMessage[];
  workspace?: () => WorkspaceReads | null;
  // Memory recall for a new task: text sent as a system message.
  recall?: (text: string, signal: AbortSignal) => Promise<string | null>;
  composeApiText: (input: { planHint?: string; attachments: Attachment[]; text: string }) => string;
  materializeOriginals: (attachments: Attachment[]) => Promise<Attachment[]>;
  // The sources a message names, from what the user typed and the
  // attachments (none when absent).
  sourcesOf?: (text: string, attachments: Attachment[]) => SourceEntry[];
  notify: (event: ReplyEvent) => void;
  charBudget?: () => number;
  // Compaction: one summary call of the model, and whether it runs by
  // itself when the history outgrows the budget.
  summarize?: (request: { prompt: string; maxTokens: number; temperature: number; signal: AbortSignal }) => Promise<string>;
  autoCompact?: () => boolean;
  newId?: () => string;
  onScreen: () => boolean;
  draw: () => void;
  messages?: ChatMessage[];
}

export interface EngineState {
  messages: ChatMessage[];
  isStreaming: boolean;
  streamingId: string | null;
  error: string | null;
  loading: boolean;
  compacting: boolean;
  compactProgress: { part: number; total: number } | null;
  phase: string | null;
  canSteer: boolean;
  steeringBusy: boolean;
}

type Run = {
  runId?: string;
  state?: string;
  interruption?: { id?: string; reason?: string } | null;
  interaction?: { kind?: string; questionId?: unknown } | null;
  questions?: { id?: string; answer?: unknown }[];
  fileCheckpoint?: { id?: string } | null;
};
const runOf = (m: ChatMessage | undefined): Run | null => (m?.role === "assistant" && m.agentRun ? (m.agentRun as Run) : null);
const errorText = (error: unknown) => errorSentence(error);
// The question a blocked run waits on: the one its interaction names, else
// the first without an answer.
function openQuestion(run: Run): string | null {
  if (run.state !== "blocked") return null;
  if (run.interaction?.kind === "question" && typeof run.interaction.questionId === "string") return run.interaction.questionId;
  const open = (run.questions ?? []).find((q) => q.answer === undefined && typeof q.id === "string");
  return open?.id ?? null;
}
const answerOf = (messages: ChatMessage[], id: string) => answerText(messages.find((m) => m.id === id)?.content ?? "");
const DEFAULT_WINDOW = 32_000;
const DIRECT_TEMPERATURE = 0.7;
const COMPACTION_HTTP_ALLOWANCE = 3;
const historyChars = (messages: readonly ChatMessage[]) => {
  let start = 0;
  messages.forEach((m, i) => {
    if (m.role === "compaction") start = i;
  });
  return messages.slice(start).reduce((n, m) => n + (m.role === "assistant" ? answerText(m.content) : m.content).length, 0);
};
const isAbort = (error: unknown, signal: AbortSignal) => signal.aborted || (error instanceof Error && error.name === "AbortError");

export function createChatEngine(deps: ChatEngineDeps) {
  const state: EngineState = {
    messages: [...(deps.messages ?? [])],
    isStreaming: false,
    streamingId: null,
    error: null,
    loading: false,
    compacting: false,
    compactProgress: null,
    phase: null,
    canSteer: false,
    steeringBusy: false,
  };
  const writer = new StoreWriter({
    clock: deps.clock,
    write: (messages) => deps.store.write(deps.storageKey, messages),
    draw: deps.draw,
    onScreen: deps.onScreen,
    onStoreFailed: () => {
      state.error = ENGINE_TEXTS.storeFailed;
      if (deps.onScreen()) deps.draw();
    },
  });
  let controller: AbortController | null = null;
  // Codex runs have their own route; every other provider goes through the
  // agent engine when the bridge has its command.
  const enginePath = () =>
    deps.bridge.agentKernelRequest !== undefined && deps.kernel !== undefined && deps.kernelInput !== undefined && deps.model()?.provider !== "codex";

  const changed = () => writer.changed(state.messages, state.isStreaming);
  const replace = (id: string, update: (m: AssistantMessage) => AssistantMessage) => {
    state.messages = state.messages.map((m) => (m.id === id && m.role === "assistant" ? update(m) : m));
    changed();
  };
  // A reply's stream is over, however it ended: the composer is free again.
  const endStreaming = () => {
    state.isStreaming = false;
    state.streamingId = null;
    state.canSteer = false;
    state.phase = null;
    controller = null;
    writer.changed(state.messages, false);
  };
  const lastRunMessage = () => [...state.messages].reverse().find((m) => runOf(m) !== null) as AssistantMessage | undefined;
  const refuse = (text: string) => {
    state.error = text;
    deps.draw();
  };

  async function modelInput(path: "engine" | "direct", model: EngineModel, userText: string, recall: string | null, history: ChatMessage[]) {
    const input: InputMessage[] = [];
    if (path === "engine") input.push({ role: "system", content: ENGINE_TEXTS.kernelLine });
    input.push(...deps.systemMessages(path));
    const reads = path === "engine" && model.tools ? deps.workspace?.() : null;
    if (reads) input.push({ role: "system", content: await workspaceSnapshot(reads, deps.clock) });
    const budget = Math.max(0, (deps.charBudget?.() ?? DEFAULT_CHAR_BUDGET) - userText.length - (recall?.length ?? 0));
    input.push(...historyInput(history, budget));
    const done = doneList(history);
    if (done) input.push({ role: "system", content: done });
    if (recall) input.push({ role: "system", content: recall });
    input.push({ role: "user", content: userText });
    return input;
  }

  async function send(text: string, options: SendOptions = {}): Promise<void> {
    // 1. One reply at a time; a blank text is ignored.
    if (state.isStreaming || text.trim() === "") return;
    // 2. A model is needed.
    const model = deps.model();
    if (!model) return refuse(ENGINE_TEXTS.noModel);
    // 3. A paused or blocked run takes only its continuation or answer.
    const runMessage = lastRunMessage();
    const run = runOf(runMessage);
    let resume: StreamInput["resume"];
    let answer: StreamInput["answer"];
    const attachments = options.attachments ?? [];
    const sourcesOf = (items: Attachment[]) => (options.sourcePaths !== undefined ? sourceEntries(options.sourcePaths) : (deps.sourcesOf?.(options.userInput ?? text, items) ?? []));
    let sourcePaths = sourcesOf(attachments);
    if (run && runMessage && run.state === "paused" && run.runId && run.interruption?.id && options.endedAssistantId === runMessage.id && !isContinuation(text)) {
      // The user chose to end the stopped task and start a new one.
      if (!(await endRun())) return;
    } else if (run && runMessage && run.state === "paused" && run.runId && run.interruption?.id) {
      if (!isContinuation(text)) return refuse(ENGINE_TEXTS.continueOnly);
      if (run.interruption.reason === "budget" && options.executionBudget === undefined) return refuse(ENGINE_TEXTS.budgetReached);
      if (attachments.length > 0) return refuse(ENGINE_TEXTS.noAttachments);
      resume = { runId: run.runId, interruptionId: run.interruption.id, executionBudget: options.executionBudget };
    } else if (run && runMessage && run.state === "blocked" && run.runId) {
      const open = openQuestion(run);
      if (!open || (options.answerQuestionId !== undefined && options.answerQuestionId !== open)) return refuse(ENGINE_TEXTS.questionClosed);
      if (attachments.length > 0) return refuse(ENGINE_TEXTS.noAttachments);
      answer = { runId: run.runId, questionId: open, answer: text, ...(sourcePaths.length > 0 ? { sourcePaths } : {}) };
    }
    const continuing = resume !== undefined || answer !== undefined;

    // 4. The user's turn and the reply (a continuation reuses the paused one).
    state.error = null;
    const now = deps.clock.now();
    const history = [...state.messages];
    const materialized = attachments.length > 0 ? await deps.materializeOriginals(attachments) : [];
    // A file picked in the composer has no path of its own: it is a source
    // once its original lies in the working folder.
    if (materialized.length > 0) sourcePaths = sourcesOf(materialized);
    const apiText = options.apiText ?? (materialized.length > 0 || options.planHint ? deps.composeApiText({ planHint: options.planHint, attachments: materialized, text }) : text);
    const user: UserMessage = {
      id: userMessageId(now),
      role: "user",
      content: options.displayText ?? text,
      apiContent: apiText,
      userInput: options.userInput ?? text,
      sourcePaths,
      attachments: materialized,
      visionContext: options.visionContext ?? null,
      timestamp: now,
    };
    const saved = continuing ? { ...runMessage! } : null;
    let assistantId: string;
    if (continuing) {
      assistantId = runMessage!.id;
      state.messages = state.messages.map((m) => (m.id === assistantId ? { ...(m as AssistantMessage), isError: false, errorMessage: undefined, duration: undefined } : m));
      const at = state.messages.findIndex((m) => m.id === assistantId);
      state.messages.splice(at, 0, user);
    } else {
      assistantId = assistantMessageId(now);
      const reply: AssistantMessage = { id: assistantId, role: "assistant", content: "", timestamp: now, generationStartedAt: now };
      if (options.outputLimit) reply.outputLimit = options.outputLimit;
      state.messages = [...state.messages, user, reply];
    }
    controller = new AbortController();
    const signal = controller.signal;
    state.isStreaming = true;
    state.streamingId = assistantId;
    const path = enginePath() ? "engine" : "direct";
    state.canSteer = path === "engine";
    changed();
    // The reply's working time counts from the model's first request (a
    // failure before it counts from here).
    let started = deps.clock.now();
    const elapsed = () => Math.round((deps.clock.now() - started) / 100) / 10;
    let restored = false;

    try {
      // 5. A local model is loaded first.
      if (model.needsLoad && deps.loadModel) {
        state.loading = true;
        state.phase = "loading";
        deps.draw();
        try {
          await deps.loadModel(model, signal);
        } catch (error) {
          replace(assistantId, (m) => ({ ...m, content: ENGINE_TEXTS.loadFailedReply, isError: true, errorMessage: ENGINE_TEXTS.loadFailed + errorText(error) }));
          throw Object.assign(new Error(ENGINE_TEXTS.loadFailed + errorText(error)), { reported: true });
        } finally {
          state.loading = false;
          state.phase = null;
        }
      }
      // 6. Memory recall for a new task.
      const recall = !continuing && deps.recall ? await deps.recall(text, signal).catch(() => null) : null;
      // 7. The history budget; auto-compaction when it is outgrown.
      const historyBudget = (deps.charBudget?.() ?? DEFAULT_CHAR_BUDGET) - apiText.length - (recall?.length ?? 0);
      if (deps.autoCompact?.() && deps.summarize && historyChars(history) > historyBudget) {
        try {
          await compactNow(null, signal, history);
        } catch (error) {
          if (signal.aborted) throw error;
          state.error = ENGINE_TEXTS.compactFailed + errorText(error);
        }
      }
      // 8. The model input.
      const current = state.messages.filter((m) => m !== user);
      if (!continuing) current.splice(current.map((m) => m.id).lastIndexOf(assistantId), 1);
      const input = await modelInput(path, model, apiText, recall, current);
      // A new run is told which sources its request named.
      if (path === "engine" && !continuing && sourcePaths.length > 0) input.splice(input.length - 1, 0, { role: "system", content: sourcesNotice(sourcePaths) });
      // 9. The reply.
      started = deps.clock.now();
      if (path === "engine") {
        const settings = deps.kernelInput!({ text: apiText, assistantId, userInput: user.userInput ?? text, sourcePaths });
        const { binding: runBinding, ...rest } = settings;
        // The output limit goes with every run, as with the direct path's
        // requests: a raised one for a retry, else the model's own setting.
        const limit = options.outputLimit ?? (model.outputLimit && model.outputLimit > 0 ? model.outputLimit : undefined);
        const binding = limit ? { ...runBinding, max_tokens: limit } : runBinding;
        const result = await deps.kernel!.stream(
          {
            ...rest,
            request: { text: apiText, messages: input, binding, userInput: user.userInput, sourcePaths, assistantId, storageKey: deps.storageKey },
            resume,
            answer,
          },
          signal,
          {
            onProjection: (projection, phase) => {
              state.phase = phase;
              replace(assistantId, (m) => ({ ...m, content: projection.content, agentRun: pauseShown(assistantId, projection.agentRun) }));
            },
            onModelOutput: (markup) => replace(assistantId, (m) => (m.agentRun ? m : { ...m, content: markup })),
          },
        );
        if (result.cancelled) replace(assistantId, (m) => ({ ...m, isCancelled: true }));
      } else {
        const markup = new AssistantMarkupWriter();
        const append = (chunk: string) => chunk && replace(assistantId, (m) => ({ ...m, content: m.content + chunk }));
        const setup = deps.direct!({ signal, ...(options.outputLimit ? { maxOutput: options.outputLimit } : {}), onText: (d) => append(markup.textDelta(d)), onReasoning: (d) => append(markup.reasoningDelta(d)) });
        await runDirectReply({ ...setup, temperature: setup.temperature ?? DIRECT_TEMPERATURE, messages: input.map((m) => ({ ...m })) });
        append(markup.end());
      }
      // 10. Success.
      replace(assistantId, (m) => ({ ...m, duration: elapsed() }));
      const final = runOf(state.messages.find((m) => m.id === assistantId));
      deps.notify({ kind: final && openQuestion(final) ? "question" : "completed", chatId: deps.chatId, assistantId, text: answerOf(state.messages, assistantId) });
    } catch (error) {
      const after = runOf(state.messages.find((m) => m.id === assistantId));
      if (isAbort(error, signal)) {
        if (path === "direct") replace(assistantId, (m) => ({ ...m, isCancelled: true }));
      } else if (after && openQuestion(after)) {
        // The run waits for the user's answer: no failure.
        deps.notify({ kind: "question", chatId: deps.chatId, assistantId, text: answerOf(state.messages, assistantId) });
      } else if ((error as { code?: unknown }).code === "run_paused") {
        // The run stopped at its limits and waits for a continuation: the
        // reply keeps the paused run, with no failure.
      } else {
        const message = errorText(error);
        if (continuing && saved) {
          // A failed continuation leaves the paused reply as it was.
          restored = true;
          state.messages = state.messages.map((m) => (m.id === assistantId ? saved : m)).filter((m) => m !== user);
          state.error = message;
          changed();
        } else if (!(error as { reported?: boolean }).reported) {
          const cut = cutByOutputLimit(error) ? { outputLimitReached: true } : {};
          replace(assistantId, (m) => ({ ...m, content: `${m.content}${m.content ? "\n\n" : ""}${ENGINE_TEXTS.errorPrefix}${message}`, isError: true, errorMessage: message, ...cut }));
          state.error = message;
        } else state.error = message;
        deps.notify({ kind: "failed", chatId: deps.chatId, assistantId, text: message });
      }
    } finally {
      // A failed, stopped or waiting reply also tells how long it worked.
      if (!restored) replace(assistantId, (m) => (m.duration === undefined ? { ...m, duration: elapsed() } : m));
      endStreaming();
    }
  }

  // Summarises the older part of `messages` and puts the entry after it.
  // False when there is nothing to summarise.
  async function compactNow(focus: string | null, signal: AbortSignal, messages: readonly ChatMessage[]): Promise<boolean> {
    const plan = planCompaction(messages, deps.charBudget?.() ?? DEFAULT_CHAR_BUDGET);
    if (!plan || !deps.summarize) return false;
    const window = deps.model()?.contextWindow ?? DEFAULT_WINDOW;
    const parts = splitParts(plan.source, { window, local: localEstimate(deps.model()?.provider ?? ""), focus });
    state.compacting = true;
    try {
      const summaries: string[] = [];
      for (const [i, part] of parts.entries()) {
        state.compactProgress = { part: i + 1, total: parts.length };
        deps.draw();
        if (enginePath()) await requests().beginAuxiliary("compaction", COMPACTION_HTTP_ALLOWANCE, (deps.newId ?? (() => crypto.randomUUID()))());
        summaries.push(await deps.summarize({ prompt: compactionPrompt(part, focus), maxTokens: summaryTokens(window), temperature: 0.2, signal }));
      }
      const earlier = plan.source[0].role === "compaction" ? plan.source[0].replacedCount : 0;
      const entry: CompactionEntry = {
        id: compactionId(deps.clock.now()),
        role: "compaction",
        content: joinSummaries(summaries),
        replacedCount: earlier + plan.source.filter((m) => m.role !== "compaction").length,
        focus: focus?.trim() || null,
        timestamp: deps.clock.now(),
      };
      const after = state.messages.findIndex((m) => m.id === plan.source[plan.source.length - 1].id);
      state.messages = [...state.messages.slice(0, after + 1), entry, ...state.messages.slice(after + 1)];
      changed();
      return true;
    } finally {
      state.compacting = false;
      state.compactProgress = null;
      deps.draw();
    }
  }

  // "Сжать историю сейчас" and "/compact".
  async function compact(focus: string | null = null): Promise<boolean> {
    if (state.isStreaming || state.compacting) return false;
    if (!deps.model()) {
      refuse(ENGINE_TEXTS.noModel);
      return false;
    }
    try {
      const done = await compactNow(focus, new AbortController().signal, state.messages);
      if (!done) refuse(ENGINE_TEXTS.nothingToCompact);
      return done;
    } catch (error) {
      refuse(engineErrorText(error));
      return false;
    }
  }

  // Projections of saved and background runs, merged by assistant id.
  function applyProjection(projection: { assistantId: string; content: string; agentRun: Record<string, unknown> }) {
    const known = state.messages.some((m) => m.id === projection.assistantId);
    if (known) replace(projection.assistantId, (m) => ({ ...m, content: projection.content, agentRun: projection.agentRun }));
    else {
      state.messages = [...state.messages, { id: projection.assistantId, role: "assistant", content: projection.content, agentRun: projection.agentRun, timestamp: deps.clock.now() }];
      changed();
    }
  }

  const scope = () => kernelScope(deps.accountId);
  const requests = () => deps.kernel!.requestsFor(scope());
  // The run's current snapshot projected into its reply.
  async function refreshRun(runId: string, answer?: unknown) {
    const snapshot = (answer as { run?: unknown } | undefined)?.run ?? (await requests().snapshot(runId));
    const projection = projectSnapshot(snapshot as RunSnapshot);
    // A run stopped mid-step keeps the text its step had streamed.
    const streamed = (await deps.kernel?.streamedOutput?.(runId, snapshot as RunSnapshot)) ?? "";
    const message = state.messages.find((m) => runOf(m)?.runId === runId);
    if (message) replace(message.id, (m) => ({ ...m, content: projection.content + streamed, agentRun: projection.agentRun }));
  }

  // Sends the text as steering of the live run; false (with the reason
  // shown) when the kernel did not take it.
  async function steer(text: string): Promise<boolean> {
    if (!state.isStreaming || !state.canSteer || state.steeringBusy || text.trim() === "") return false;
    state.steeringBusy = true;
    deps.draw();
    try {
      await deps.kernel!.steerChat(scope(), deps.chatId, runOf(state.messages.find((m) => m.id === state.streamingId))?.runId ?? null, text);
      return true;
    } catch (error) {
      state.error = engineErrorText(error);
      return false;
    } finally {
      state.steeringBusy = false;
      deps.draw();
    }
  }

  // Replies whose run was asked to pause and has not answered yet: their
  // run line tells the pause is on its way from the click on, whatever
  // projections arrive meanwhile.
  const pausing = new Set<string>();
  function pauseShown(assistantId: string, run: Record<string, unknown>): Record<string, unknown> {
    return pausing.has(assistantId) ? { ...run, pauseRequested: true } : run;
  }
  function markPausing(assistantId: string, requested: boolean) {
    if (requested) pausing.add(assistantId);
    else pausing.delete(assistantId);
    replace(assistantId, (m) => {
      if (!m.agentRun) return m;
      const { pauseRequested: _was, ...run } = m.agentRun;
      return { ...m, agentRun: requested ? { ...run, pauseRequested: true } : run };
    });
    // Drawn now, not at the next streaming draw: the engine may answer first.
    if (deps.onScreen()) deps.draw();
  }

  // Pauses the live run; the stream is left and the paused run stays on
  // its reply until continued or ended.
  async function pause(): Promise<void> {
    if (!state.isStreaming || !enginePath()) return;
    const assistantId = state.streamingId;
    if (assistantId) markPausing(assistantId, true);
    try {
      const runId = await deps.kernel!.pauseChat(scope(), deps.chatId);
      controller?.abort();
      if (runId) await refreshRun(runId).catch(() => undefined);
    } catch (error) {
      state.error = engineErrorText(error);
      deps.draw();
    } finally {
      // The engine's answer (or the refreshed run) tells the rest.
      if (assistantId && pausing.has(assistantId)) markPausing(assistantId, false);
    }
  }

  // "Остановить": the engine path pauses the run, the direct path aborts
  // the request and marks the reply cancelled.
  async function stop(): Promise<void> {
    if (!state.isStreaming) return;
    if (enginePath()) return pause();
    controller?.abort();
  }

  // Ends the run of the last reply that has one; false (with the reason
  // shown) when the kernel refused.
  async function endRun(): Promise<boolean> {
    const runId = runOf(lastRunMessage())?.runId;
    if (!runId || !deps.kernel) return true;
    try {
      await endKernelRun(requests(), runId);
      await refreshRun(runId).catch(() => undefined);
      return true;
    } catch {
      refuse(STEER_TEXTS.endRunFailed);
      return false;
    }
  }

  async function undoFiles(messageId: string): Promise<void> {
    const run = runOf(state.messages.find((m) => m.id === messageId));
    if (!run?.runId || !run.fileCheckpoint?.id || !deps.kernel) return;
    try {
      await refreshRun(run.runId, await requests().undoFiles(run.runId, deps.chatId, run.fileCheckpoint.id));
    } catch (error) {
      refuse(engineErrorText(error));
    }
  }

  // A result action on the run of the reply `messageId`; an answer that
  // carries the run is projected into the reply. Answers the engine's
  // answer, or null without a run; an engine error is thrown with its code.
  async function resultAction(messageId: string, command: ResultCommand, fields: Record<string, unknown> = {}): Promise<unknown> {
    const runId = runOf(state.messages.find((m) => m.id === messageId))?.runId;
    if (!runId || !deps.kernel) return null;
    const answer = await sendResultAction(requests(), runId, command, fields, deps.newId ?? (() => crypto.randomUUID()));
    if ((answer as { run?: unknown } | null)?.run) await refreshRun(runId, answer).catch(() => undefined);
    return answer;
  }

  // The kernel requests of this chat's scope, for panels that talk to the
  // engine themselves (the Reziv history check); null without the engine.
  function runRequests(): KernelRequests | null {
    return deps.kernel ? requests() : null;
  }

  // Reads the run `runId` again into its reply.
  async function reloadRun(runId: string): Promise<void> {
    if (deps.kernel) await refreshRun(runId);
  }

  // The research package of the reply's research run: exported, or checked
  // against `packageId`. Null without a run.
  async function researchPackage(messageId: string, packageId?: string): Promise<unknown> {
    const runId = runOf(state.messages.find((m) => m.id === messageId))?.runId;
    if (!runId || !deps.kernel) return null;
    return sendResearchPackage(requests(), runId, deps.chatId, packageId);
  }

  // Sends the user message before `assistantId` again, in place of it and
  // its replies; with `raiseLimit` ("Повторить с лимитом") the new reply is
  // asked with a higher output limit than the one that cut `assistantId`.
  async function retry(userMessageId: string, assistantId?: string, how: { raiseLimit?: boolean } = {}): Promise<void> {
    if (state.isStreaming) return;
    const at = state.messages.findIndex((m) => m.id === userMessageId);
    const user = state.messages[at];
    if (user?.role !== "user") return;
    let end = at + 1;
    while (end < state.messages.length && state.messages[end].role === "assistant") end += 1;
    const replaced = state.messages.slice(at + 1, end).find((m) => m.id === assistantId) as AssistantMessage | undefined;
    if (assistantId && !replaced) return;
    const model = deps.model();
    const outputLimit = how.raiseLimit && model ? raisedOutputLimit(replaced?.outputLimit, model) : undefined;
    state.messages = [...state.messages.slice(0, at), ...state.messages.slice(end)];
    changed();
    await send(user.userInput ?? user.content, {
      displayText: user.content,
      apiText: user.apiContent,
      userInput: user.userInput,
      sourcePaths: user.sourcePaths,
      visionContext: user.visionContext,
      attachments: undefined,
      ...(outputLimit ? { outputLimit } : {}),
    });
  }

  // Follows the chat's run `runId`, already under way without a stream of
  // this page (one recovered after the program or the page started again),
  // to its end: its work is claimed and performed, every snapshot goes to
  // the reply `assistantId`, and the end is told as a sent reply's is.
  async function follow(runId: string, assistantId: string): Promise<void> {
    if (state.isStreaming || !enginePath() || !state.messages.some((m) => m.id === assistantId)) return;
    controller = new AbortController();
    const signal = controller.signal;
    state.isStreaming = true;
    state.streamingId = assistantId;
    state.canSteer = true;
    deps.draw();
    try {
      const { binding, ...rest } = deps.kernelInput!({ text: "", assistantId, userInput: "", sourcePaths: [] });
      const result = await deps.kernel!.stream(
        { ...rest, request: { text: "", messages: [], binding, assistantId, storageKey: deps.storageKey }, follow: { runId } },
        signal,
        {
          onProjection: (projection, phase) => {
            state.phase = phase;
            replace(assistantId, (m) => ({ ...m, content: projection.content, agentRun: projection.agentRun }));
          },
          onModelOutput: (markup) => replace(assistantId, (m) => (m.agentRun ? m : { ...m, content: markup })),
        },
      );
      if (result.cancelled) replace(assistantId, (m) => ({ ...m, isCancelled: true }));
      const final = runOf(state.messages.find((m) => m.id === assistantId));
      deps.notify({ kind: final && openQuestion(final) ? "question" : "completed", chatId: deps.chatId, assistantId, text: answerOf(state.messages, assistantId) });
    } catch (error) {
      const code = (error as { code?: unknown }).code;
      const after = runOf(state.messages.find((m) => m.id === assistantId));
      // Left by the user, already followed by this page, or waiting for the
      // user: no failure.
      if (isAbort(error, signal) || code === "active_run_conflict" || code === "run_paused") {
        // nothing to report
      } else if (after && openQuestion(after)) {
        deps.notify({ kind: "question", chatId: deps.chatId, assistantId, text: answerOf(state.messages, assistantId) });
      } else {
        const message = errorText(error);
        replace(assistantId, (m) => ({ ...m, content: `${m.content}${m.content ? "\n\n" : ""}${ENGINE_TEXTS.errorPrefix}${message}`, isError: true, errorMessage: message }));
        state.error = message;
        deps.notify({ kind: "failed", chatId: deps.chatId, assistantId, text: message });
      }
    } finally {
      endStreaming();
    }
  }

  // Cancels the chat's runs and leaves the stream.
  async function cancel(): Promise<void> {
    if (enginePath()) await deps.kernel!.cancelChat(scope(), deps.chatId).catch((error) => refuse(engineErrorText(error)));
    controller?.abort();
  }

  function clear(): void {
    if (state.isStreaming) controller?.abort();
    state.messages = [];
    state.error = null;
    changed();
  }

  // The chat's saved runs on opening it: each projection replaces its reply
  // or, while its run is live, joins the list.
  function mergeSaved(saved: readonly SavedProjection[]): void {
    state.messages = mergeProjections(state.messages, saved, deps.clock.now()) as unknown as ChatMessage[];
    changed();
  }

  return {
    state,
    send,
    mergeSaved,
    steer,
    pause,
    stop,
    resume: (messageId: string, budget?: unknown) => send(ENGINE_TEXTS.continueWord, { resumeMessageId: messageId, executionBudget: budget }),
    endRun,
    compact,
    undoFiles,
    resultAction,
    runRequests,
    reloadRun,
    researchPackage,
    retry,
    follow,
    cancel,
    clear,
    removeMessage(id: string) {
      state.messages = state.messages.filter((m) => m.id !== id);
      changed();
    },
    updateMessage(id: string, update: Partial<ChatMessage>) {
      state.messages = state.messages.map((m) => (m.id === id ? ({ ...m, ...update } as ChatMessage) : m));
      changed();
    },
    // A local exchange: a user text and its answer, without a model.
    addExchange(userText: string, assistantText: string) {
      const now = deps.clock.now();
      state.messages = [
        ...state.messages,
        { id: userMessageId(now), role: "user", content: userText, timestamp: now },
        { id: assistantMessageId(now), role: "assistant", content: assistantText, timestamp: now },
      ];
      changed();
    },
    applyProjection,
    // Leaves the chat: pending writes go out now.
    flush: () => writer.flush(),
  };
}

export type ChatEngine = ReturnType<typeof createChatEngine>;
