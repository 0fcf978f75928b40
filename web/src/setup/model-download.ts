// The first download the setup's model page starts: the local runtime is
// started and asked for its status every 1.5 s, for at most 120 s (a runtime
// that never answers still lets the download try, and fail where it shows),
// then the model library downloads the chosen variant. Leaving the setup
// stops the wait; a download under way goes on in the background.
import type { Clock } from "../models/clock";
import type { ModelLibrary } from "../models/library/types";
import { errorMessage } from "../models/runtime/manager";

export const RUNTIME_POLL_MS = 1500;
export const RUNTIME_WAIT_MS = 120_000;

export type SetupDownloadView =
  | { phase: "starting" }
  | { phase: "downloading"; percent: number | null }
  | { phase: "done" }
  | { phase: "failed"; error: string };

export type DownloadLibrary = Pick<ModelLibrary, "state" | "subscribe" | "download" | "cancel">;

export interface SetupDownloadDeps {
  clock: Clock;
  // One status read: whether the runtime runs.
  runtimeRunning(): Promise<boolean>;
  // Starts the runtime (when the settings let it start by itself).
  startRuntime(): Promise<void>;
  library(): Promise<DownloadLibrary>;
}

export interface SetupDownload {
  readonly variantId: string;
  // The choice changed: the wait ends, a download under way is cancelled
  // (one that ended is left as it is).
  cancel(): Promise<void>;
  // The setup closes: the wait ends, a started download goes on unwatched.
  detach(): void;
}

// The variant's download as the library's state has it; null when it has
// none (not begun, or ended).
function progressOf(library: DownloadLibrary, variantId: string): SetupDownloadView | null {
  const download = library.state().variants.find((v) => v.id === variantId)?.download ?? null;
  if (download === null) return null;
  if (download.phase === "failed") return { phase: "failed", error: download.text };
  const percent = download.phase === "downloading" && download.fraction !== null ? Math.round(download.fraction * 100) : null;
  return { phase: "downloading", percent };
}

// Every `RUNTIME_POLL_MS` until the runtime runs or `RUNTIME_WAIT_MS` passed;
// a failed read counts as not running. Rejects when `signal` aborts.
async function waitForRuntime(deps: SetupDownloadDeps, signal: AbortSignal): Promise<void> {
  const deadline = deps.clock.now() + RUNTIME_WAIT_MS;
  let started = false;
  for (;;) {
    const running = await deps.runtimeRunning().catch(() => false);
    signal.throwIfAborted();
    if (running) return;
    if (!started) {
      started = true;
      deps.startRuntime().catch((error: unknown) => console.warn("runtime start failed", errorMessage(error)));
    }
    if (deps.clock.now() + RUNTIME_POLL_MS > deadline) return;
    await deps.clock.sleep(RUNTIME_POLL_MS, signal);
  }
}

export function startSetupDownload(
  variantId: string,
  deps: SetupDownloadDeps,
  onChange: (view: SetupDownloadView) => void,
): SetupDownload {
  const wait = new AbortController();
  // The library while its download of the variant is under way.
  let library: DownloadLibrary | null = null;
  let unsubscribe: (() => void) | null = null;
  let watching = true;
  const show = (view: SetupDownloadView) => {
    if (watching) onChange(view);
  };
  const stopWatching = () => {
    watching = false;
    unsubscribe?.();
    unsubscribe = null;
  };

  show({ phase: "starting" });
  void (async () => {
    try {
      await waitForRuntime(deps, wait.signal);
      const lib = await deps.library();
      wait.signal.throwIfAborted();
      library = lib;
      show({ phase: "downloading", percent: null });
      unsubscribe = lib.subscribe(() => {
        const view = progressOf(lib, variantId);
        // The end is told once the download's promise settles.
        if (view?.phase === "downloading") show(view);
      });
      await lib.download(variantId);
      const end = progressOf(lib, variantId);
      show(end?.phase === "failed" ? end : { phase: "done" });
    } catch (error) {
      if (wait.signal.aborted) return;
      show({ phase: "failed", error: errorMessage(error) });
    } finally {
      library = null;
      unsubscribe?.();
      unsubscribe = null;
    }
  })();

  return {
    variantId,
    async cancel() {
      stopWatching();
      wait.abort();
      if (library) await library.cancel(variantId);
    },
    detach() {
      stopWatching();
      wait.abort();
    },
  };
}
