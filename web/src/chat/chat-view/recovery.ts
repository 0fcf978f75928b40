// The chat's runs when it opens again: the saved runs are read (a run this
// kind of executor left working is recovered) and merged into the message
// list by assistant id; with a background executor, the chat's unfinished
// background run is observed while the chat stays open, its projections
// going to the reply and its interface-only work done by this page.
import type { ChatEngine, ChatEngineDeps } from "../engine";
import type { KernelClient } from "../kernel/client";
import { kernelScope } from "../kernel/requests";
import { runTools } from "../kernel/start";
import { backgroundRoutes } from "../tools/routes";
import type { SavedProjection } from "../kernel/runs";
import type { ToolWorkContext } from "../kernel/work";
import { errorSentence } from "../../frame/errors/shown";

type Recovering = Pick<KernelClient, "status" | "savedProjections" | "observeBackground" | "activeRun">;

export interface RecoveryOptions {
  kernel: Recovering;
  engine: Pick<ChatEngine, "state" | "mergeSaved" | "applyProjection" | "follow">;
  account: string;
  chatId: string;
  // The chat's provider, for the engine's status (none without a model).
  provider: string | null;
  // The run as the tool executor sees it, for the observed run's work.
  execution: () => Omit<ToolWorkContext["run"], "scope">;
  // A reason the runs could not be read or observed, for the chat to show.
  onError: (text: string) => void;
  signal: AbortSignal;
}

const UNFINISHED = new Set(["queued", "running", "stopping", "blocked"]);
// The states of a run this page goes on with by itself; a blocked or paused
// run waits for the user's answer or continuation.
const WORKING = new Set(["queued", "running", "stopping"]);

export async function recoverRuns(options: RecoveryOptions): Promise<void> {
  const { kernel, engine, chatId, signal } = options;
  if (!options.provider) return;
  const scope = kernelScope(options.account);
  let background: boolean;
  let saved: SavedProjection[];
  try {
    background = (await kernel.status(options.provider)).background;
    saved = await kernel.savedProjections(scope, chatId, background);
  } catch (error) {
    // No engine (or a provider on its own route): nothing to recover.
    if ((error as { code?: unknown }).code === "legacy_engine" || (error as { code?: unknown }).code === "kernel_unavailable") return;
    if (!signal.aborted) options.onError(errorSentence(error));
    return;
  }
  // A reply the user started meanwhile is the engine's own to write.
  if (signal.aborted || engine.state.isStreaming) return;
  engine.mergeSaved(saved);
  if (!background) {
    // The foreground run the engine handed to this page (recovered above)
    // is followed to its end, unless this page streams it already.
    const working = saved.find((projection) => WORKING.has(projection.state));
    if (working && !kernel.activeRun(scope, chatId)) await engine.follow(working.runId, working.assistantId);
    return;
  }
  if (!saved.some((projection) => UNFINISHED.has(projection.state))) return;
  await kernel.observeBackground(scope, chatId, {
    execution: { ...options.execution(), scope },
    onProjection: (projection) => {
      if (!engine.state.isStreaming) engine.applyProjection(projection);
    },
    onSaved: (last) => {
      if (!engine.state.isStreaming) engine.mergeSaved(last);
    },
    onError: (error) => options.onError(errorSentence(error)),
    signal,
  });
}

// The run the observed background run's work is done for: the chat's
// current tools and permission, routed as a background run routes them.
export function observedExecution(kernelInput: NonNullable<ChatEngineDeps["kernelInput"]>): () => Omit<ToolWorkContext["run"], "scope"> {
  return () => {
    const input = kernelInput({ text: "", assistantId: "", userInput: "", sourcePaths: [] });
    const tools = runTools(input.registry, input.internetForbidden);
    return { ...input.execution, routes: backgroundRoutes(tools, input.permission) };
  };
}

// Starts the recovery of an opened chat's runs; the answer stops it (the
// chat closed). A failure is shown as the chat's error.
export function startRecovery(engine: ChatEngine, kernel: KernelClient, session: { deps: ChatEngineDeps }, draw: () => void): () => void {
  const controller = new AbortController();
  const { deps } = session;
  if (!deps.kernelInput) return () => undefined;
  void recoverRuns({
    kernel,
    engine,
    account: deps.accountId,
    chatId: deps.chatId,
    provider: deps.model()?.provider ?? null,
    execution: observedExecution(deps.kernelInput),
    onError: (text) => {
      engine.state.error = text;
      draw();
    },
    signal: controller.signal,
  });
  return () => controller.abort();
}
