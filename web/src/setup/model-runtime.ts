// What the setup's first download runs on: the runtime manager's status and
// start (as the workspace's start-up runs them), and the model library,
// loaded when first needed so that it stays out of the first-run bundle.
import { systemClock } from "../models/clock";
import { ensureRuntime } from "../models/runtime/ensure";
import { errorMessage, runtimeManager } from "../models/runtime/manager";
import { optionsOf, runtimeSettings, statusOptions } from "../models/runtime/options";
import { refreshRuntimeStatus } from "../models/runtime/poller";
import { readSettings } from "../settings/store";
import type { SetupDownloadDeps } from "./model-download";
import type { SetupRecommender } from "./recommended-models";

const loadLibraryModule = () => import("../models/library/index");

export async function loadRecommender(): Promise<SetupRecommender> {
  const m = await loadLibraryModule();
  return { library: m.getModelLibrary(), ready: m.modelLibraryReady(), recommendAmong: m.recommendVariants };
}

async function runtimeRunning(): Promise<boolean> {
  const status = await runtimeManager().status(statusOptions(optionsOf(readSettings())));
  return status.state === "running";
}

// Installed when missing and started, unless the settings keep the runtime
// from starting by itself; then the wait is for a runtime started elsewhere.
async function startRuntime(): Promise<void> {
  if (!runtimeSettings(readSettings()).autoStart) return;
  try {
    await ensureRuntime(optionsOf(readSettings()), false);
  } catch (error) {
    console.warn("runtime ensure failed", errorMessage(error));
  }
  await runtimeManager().start(optionsOf(readSettings()));
  void refreshRuntimeStatus();
}

export const SETUP_DOWNLOAD_DEPS: SetupDownloadDeps = {
  clock: systemClock,
  runtimeRunning,
  startRuntime,
  library: () => loadLibraryModule().then((m) => m.getModelLibrary()),
};
