// Saved and background runs of a chat. On opening a chat its newest runs
// are read, a run this executor kind left working without a live stream is
// recovered, and each run with an assistant message yields a projection
// merged into the message list. Background runs are observed every 500 ms
// while the chat is open: the first unfinished run is projected (with the
// output its model step streamed so far) and, while it works, fed with the
// work only the interface can do.
import { systemClock, type Clock } from "../../models/clock";
import { engineErrorText, KernelClientError } from "./errors";
import type { PartialOutput } from "./partial";
import { projectSnapshot, type RunProjection } from "./projection";
import type { KernelRequests } from "./requests";
import { SnapshotChain, type RunSnapshot } from "./snapshot";
import type { WorkItem } from "./poll";
import type { RelayFor } from "../attempts/relay";

export const SAVED_RUNS = 8;
export const OBSERVE_INTERVAL_MS = 500;
export const RUNS_TEXTS = {
  unreadable: "Не удалось прочитать состояние агента: ",
  background: "Связь с фоновым исполнителем недоступна: ",
} as const;

const WORKING = new Set(["queued", "running"]);
const SHOWN_LIVE = new Set(["queued", "running", "stopping", "paused", "blocked"]);
const OBSERVED = new Set(["queued", "running", "stopping", "blocked"]);

export interface SavedProjection extends RunProjection {
  assistantId: string;
  runId: string;
  state: string;
}

function runsOf(answer: unknown): RunSnapshot[] {
  const runs = (answer as { runs?: unknown } | null)?.runs;
  return Array.isArray(runs) ? (runs.filter((r) => r && typeof r === "object" && typeof (r as RunSnapshot).id === "string") as RunSnapshot[]) : [];
}

export const isBackgroundRun = (run: RunSnapshot) =>
  (run.config as { executor?: unknown } | undefined)?.executor === "background-v1" || (run.execution as { executor?: unknown } | undefined)?.executor === "background-v1";

function projectionOf(snapshot: RunSnapshot): SavedProjection | null {
  const assistantId = (snapshot.request as { assistantId?: unknown } | undefined)?.assistantId;
  if (typeof assistantId !== "string" || assistantId === "") return null;
  return { assistantId, runId: snapshot.id, state: snapshot.state, ...projectSnapshot(snapshot) };
}

export interface SavedOptions {
  // Whether this client executes background runs (else it runs them itself).
  background: boolean;
  // Runs this page streams right now: they are not recovered.
  live: ReadonlySet<string>;
}

export async function savedProjections(requests: KernelRequests, chatId: string, options: SavedOptions): Promise<SavedProjection[]> {
  try {
    const projections: SavedProjection[] = [];
    for (const listed of runsOf(await requests.list(chatId)).slice(0, SAVED_RUNS)) {
      let snapshot = (await requests.snapshot(listed.id)) as RunSnapshot;
      const ours = isBackgroundRun(snapshot) === options.background;
      if (ours && WORKING.has(snapshot.state) && !options.live.has(snapshot.id)) {
        await requests.recover(snapshot.id);
        snapshot = (await requests.snapshot(snapshot.id)) as RunSnapshot;
      }
      const projection = projectionOf(snapshot);
      if (projection) projections.push(projection);
    }
    return projections;
  } catch (error) {
    throw new KernelClientError("saved_runs_unreadable", RUNS_TEXTS.unreadable + engineErrorText(error));
  }
}

type Message = Record<string, unknown>;

// Projections merged by assistant id: a known message takes the run's
// content and record; a run whose message is unknown is appended only
// while it is live or blocked (oldest first).
export function mergeProjections(messages: readonly unknown[], saved: readonly SavedProjection[], now = Date.now()): Message[] {
  const merged = messages.map((m) => ({ ...(m as Message) }));
  const index = new Map(merged.map((m, i) => [m.id, i]));
  for (const projection of [...saved].reverse()) {
    const at = index.get(projection.assistantId);
    if (at !== undefined) {
      merged[at] = { ...merged[at], content: projection.content, agentRun: projection.agentRun };
    } else if (SHOWN_LIVE.has(projection.state)) {
      index.set(projection.assistantId, merged.length);
      merged.push({ id: projection.assistantId, role: "assistant", content: projection.content, agentRun: projection.agentRun, timestamp: now });
    }
  }
  return merged;
}

export interface ObserveOptions {
  execute: (item: WorkItem, signal: AbortSignal) => Promise<void>;
  onProjection: (projection: SavedProjection) => void;
  // When no run is left: the chat's saved runs, once.
  onSaved?: (saved: SavedProjection[]) => void;
  onError: (error: KernelClientError) => void;
  signal: AbortSignal;
  clock?: Clock;
  // Relays an observed run's model attempts to the model-step log.
  relay?: RelayFor;
  // Follows an observed run's streamed output until `signal` aborts,
  // telling each change; what it holds is shown after the projected content.
  output?: (runId: string, current: () => RunSnapshot | null, onChange: () => void, signal: AbortSignal) => PartialOutput;
}

const workKey = (item: WorkItem) => (item.needsApproval ? `${item.id}:approval` : item.id);

// Observes the chat's background run until none is left or the chat closes.
export async function observeBackground(requests: KernelRequests, chatId: string, options: ObserveOptions): Promise<void> {
  const clock = options.clock ?? systemClock;
  const started = new Set<string>();
  const running = new Map<string, AbortController>();
  const chains = new Map<string, SnapshotChain>();
  // The streamed output of the run observed now: one reader per run, from
  // the first event on, so a watch that starts mid-step shows the step whole.
  let watched: { runId: string; partial: PartialOutput; stop: AbortController } | null = null;
  const publish = (runId: string) => {
    const snapshot = chains.get(runId)?.current();
    const projection = snapshot ? projectionOf(snapshot) : null;
    if (!snapshot || !projection) return;
    const streamed = watched?.runId === runId ? watched.partial.shownWith(snapshot) : "";
    options.onProjection(streamed ? { ...projection, content: projection.content + streamed } : projection);
  };
  // Watches `runId`'s output (none: stops watching); answers its reader.
  const watch = (runId: string | null): PartialOutput | null => {
    if (watched?.runId === runId) return watched.partial;
    watched?.stop.abort();
    watched = null;
    if (runId === null || !options.output) return null;
    const stop = new AbortController();
    const chain = chains.get(runId)!;
    watched = { runId, stop, partial: options.output(runId, () => chain.current(), () => publish(runId), stop.signal) };
    return watched.partial;
  };
  const stopAll = () => {
    for (const controller of running.values()) controller.abort();
    running.clear();
    watch(null);
  };
  options.signal.addEventListener("abort", stopAll, { once: true });
  // The run observed last: its attempts are relayed once more when it ends.
  let relayed: string | null = null;
  try {
    while (!options.signal.aborted) {
      try {
        const run = runsOf(await requests.list(chatId)).find((r) => isBackgroundRun(r) && OBSERVED.has(r.state));
        if (relayed !== null && relayed !== run?.id) options.relay?.(relayed).end();
        relayed = run?.id ?? null;
        if (run) options.relay?.(run.id).tick();
        if (!run) {
          watch(null);
          options.onSaved?.(await savedProjections(requests, chatId, { background: true, live: new Set() }));
          return;
        }
        let chain = chains.get(run.id);
        if (!chain) chains.set(run.id, (chain = new SnapshotChain({ runId: run.id, chatId, scope: requests.scope })));
        const accepted = await chain.accept(run);
        const partial = watch(run.id);
        if (accepted?.steeringChanged) partial?.clearForSteering(accepted.snapshot);
        if (accepted) publish(run.id);
        if (WORKING.has(run.state)) {
          const work = (await requests.work(run.id)) as { work?: unknown };
          for (const item of (Array.isArray(work?.work) ? work.work : []) as WorkItem[]) {
            const key = workKey(item);
            if (started.has(key) || item.runId !== run.id) continue;
            started.add(key);
            const controller = new AbortController();
            running.set(key, controller);
            options
              .execute(item, controller.signal)
              .catch((error) => {
                if (!controller.signal.aborted) options.onError(new KernelClientError("background_unreachable", RUNS_TEXTS.background + engineErrorText(error)));
              })
              .finally(() => running.delete(key));
          }
        }
      } catch (error) {
        if (options.signal.aborted) return;
        options.onError(new KernelClientError("background_unreachable", RUNS_TEXTS.background + engineErrorText(error)));
      }
      await clock.sleep(OBSERVE_INTERVAL_MS, options.signal).catch(() => undefined);
    }
  } finally {
    options.signal.removeEventListener("abort", stopAll);
    watch(null);
  }
}
