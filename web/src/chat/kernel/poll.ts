// The poll loop of one live run: a Snapshot every 200 ms, never two at
// once (the next one goes out 200 ms after the previous cycle's last
// reply, so a slow host never stacks requests), each accepted through the
// run's chain; then the run's open work, each item started once, all
// running side by side, each under its own abort controller. A failed item
// ends the loop: the run is recovered (a live run only) and projected
// before the failure is raised.
import { systemClock, type Clock } from "../../models/clock";
import { KernelClientError } from "./errors";
import type { KernelRequests } from "./requests";
import { isTerminal, pendingQuestion, type Accepted, type RunSnapshot, type SnapshotChain } from "./snapshot";
import type { RunRelay } from "../attempts/relay";

export const POLL_INTERVAL_MS = 200;
export const INVALID_WORK_TEXT = "Получен шаг другой задачи.";

export interface WorkItem {
  id: string;
  kind: string;
  runId: string;
  operation?: { id: string; toolId: string; arguments?: Record<string, unknown> };
  needsApproval?: boolean;
  // Model items: the run as the step sees it.
  run?: { turnIndex?: number } & Record<string, unknown>;
  [key: string]: unknown;
}

export interface PollOptions {
  requests: KernelRequests;
  chain: SnapshotChain;
  runId: string;
  // A background run is the engine's: a failure here does not recover it.
  background: boolean;
  execute: (item: WorkItem, signal: AbortSignal) => Promise<void>;
  publish: (accepted: Accepted) => void;
  // Told when accepted steering changed (the streamed output is void).
  onSteeringChanged?: (snapshot: RunSnapshot) => void;
  // A steer sent to a run that is blocked on a question may resume it.
  steerInFlight?: () => boolean;
  signal?: AbortSignal;
  clock?: Clock;
  // Relays the run's model attempts to the model-step log.
  relay?: RunRelay;
}

function workOf(answer: unknown): WorkItem[] {
  const work = (answer as { work?: unknown } | null)?.work;
  return Array.isArray(work) ? (work.filter((item) => item && typeof item === "object") as WorkItem[]) : [];
}

// An item is asked about once while it waits for approval and run once
// after: the two are separate pieces of work.
const workKey = (item: WorkItem) => (item.needsApproval ? `${item.id}:approval` : item.id);

const turnOf = (item: WorkItem) => (typeof item.run?.turnIndex === "number" ? item.run.turnIndex : null);

// Runs the loop to the run's end and answers its final snapshot.
export async function pollRun(options: PollOptions): Promise<RunSnapshot> {
  const { requests, chain, runId } = options;
  const clock = options.clock ?? systemClock;
  const started = new Set<string>();
  const running = new Map<string, { controller: AbortController; item: WorkItem }>();
  // Held in an object: the closures below set it while the loop reads it.
  const ended: { failure: { error: unknown } | null } = { failure: null };

  const abortAll = (reason: string) => {
    for (const { controller } of running.values()) controller.abort(new KernelClientError(reason, reason));
    running.clear();
  };
  // Wakes the loop's pause at once when the run fails or is aborted.
  const wake = new AbortController();
  const fail = (error: unknown) => {
    ended.failure ??= { error };
    abortAll("run_failed");
    wake.abort(error);
  };
  const onAbort = () => {
    abortAll("aborted");
    wake.abort(options.signal?.reason);
  };
  options.signal?.addEventListener("abort", onAbort, { once: true });

  const start = (item: WorkItem) => {
    const key = workKey(item);
    started.add(key);
    const controller = new AbortController();
    running.set(key, { controller, item });
    options
      .execute(item, controller.signal)
      .catch((error) => {
        if (!controller.signal.aborted) fail(error);
      })
      .finally(() => {
        if (running.get(key)?.controller === controller) running.delete(key);
      });
  };

  try {
    for (;;) {
      options.signal?.throwIfAborted();
      if (ended.failure) break;
      const accepted = await chain.accept(await requests.snapshot(runId));
      if (ended.failure) break;
      const snapshot = chain.current();
      if (accepted) {
        if (accepted.steeringChanged) options.onSteeringChanged?.(accepted.snapshot);
        options.publish(accepted);
      }
      options.relay?.tick();
      if (snapshot) {
        const waitingOnSteer = pendingQuestion(snapshot) !== null && options.steerInFlight?.() === true;
        // A paused run (by the user or at its limits) waits for a
        // continuation, which is a stream of its own.
        if ((isTerminal(snapshot.state) || snapshot.state === "paused") && !waitingOnSteer) {
          abortAll("run_finished");
          options.relay?.end();
          return snapshot;
        }
        if (snapshot.state === "stopping") abortAll("run_stopping");
        else if (!isTerminal(snapshot.state)) {
          // Model steps of a turn the run has left are void.
          const turn = snapshot.turnIndex;
          if (typeof turn === "number") {
            for (const [id, entry] of running) {
              const itemTurn = turnOf(entry.item);
              if (itemTurn !== null && itemTurn < turn) {
                entry.controller.abort(new KernelClientError("outdated_turn", "outdated_turn"));
                running.delete(id);
              }
            }
          }
          for (const item of workOf(await requests.work(runId))) {
            if (started.has(workKey(item))) continue;
            if (item.runId !== runId) {
              fail(new KernelClientError("invalid_work", INVALID_WORK_TEXT));
              break;
            }
            start(item);
          }
          if (ended.failure) break;
        }
      }
      await clock.sleep(POLL_INTERVAL_MS, wake.signal).catch(() => undefined);
    }
  } catch (error) {
    if (options.signal?.aborted) {
      abortAll("aborted");
      throw error;
    }
    fail(error);
  } finally {
    options.signal?.removeEventListener("abort", onAbort);
  }
  // Ended by a failure: the run is handed back and shown as it stands.
  abortAll("run_failed");
  if (!options.background) await requests.recover(runId).catch(() => undefined);
  try {
    const accepted = await chain.accept(await requests.snapshot(runId));
    if (accepted) options.publish(accepted);
  } catch {
    // The failure below is what the chat shows.
  }
  options.relay?.end();
  throw ended.failure!.error;
}
