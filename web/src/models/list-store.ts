// The merged model list of the page: refreshed every 5 s while at least one
// view (the chat, the models view, the settings card) holds a subscription,
// and not at all otherwise.
import type { ModelEntry } from "./entry";
import type { RuntimeStatus } from "./lists";

export const LIST_REFRESH_MS = 5_000;

export interface ListSnapshot {
  models: ModelEntry[];
  runtimeStatus: RuntimeStatus;
  loaded: boolean;
}

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export class ModelListStore {
  private snapshot: ListSnapshot = { models: [], runtimeStatus: "checking", loaded: false };
  private listeners = new Set<(s: ListSnapshot) => void>();
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private queued: Promise<void> | null = null;

  constructor(
    private readonly load: () => Promise<{ models: ModelEntry[]; runtimeStatus: RuntimeStatus }>,
    private readonly timers: Timers = realTimers,
  ) {}

  current(): ListSnapshot {
    return this.snapshot;
  }

  // Reloads now, one load at a time. A call during a load gets one more
  // load after it (shared by every such call): the running one may have
  // begun before what the caller changed.
  refresh(): Promise<void> {
    if (this.running) {
      this.queued ??= this.running.then(() => {
        this.queued = null;
        return this.refresh();
      });
      return this.queued;
    }
    this.running = this.load()
      .then((next) => {
        this.snapshot = { ...next, loaded: true };
        for (const listener of [...this.listeners]) listener(this.snapshot);
      })
      .catch(() => undefined)
      .finally(() => {
        this.running = null;
      });
    return this.running;
  }

  subscribe(listener: (s: ListSnapshot) => void): () => void {
    this.listeners.add(listener);
    if (this.timer === null) {
      void this.refresh();
      this.timer = this.timers.setInterval(() => void this.refresh(), LIST_REFRESH_MS);
    }
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.timer !== null) {
        this.timers.clearInterval(this.timer);
        this.timer = null;
      }
    };
  }
}
