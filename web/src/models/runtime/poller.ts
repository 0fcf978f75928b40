// The runtime status, polled every 3 seconds while any screen listens;
// shared by the settings sections that show the runtime.
import { useEffect, useState } from "react";
import { readSettings } from "../../settings/store";
import { errorMessage, runtimeManager, type Json } from "./manager";
import { optionsOf, statusOptions } from "./options";
import { errorSentence } from "../../frame/errors/shown";

export const STATUS_POLL_MS = 3000;

const listeners = new Set<(status: Json | null) => void>();
let latest: Json | null = null;
let timer: ReturnType<typeof setInterval> | null = null;
let inFlight: Promise<void> | null = null;

function publish(status: Json): void {
  latest = status;
  for (const listener of listeners) listener(status);
}

// Reads the status now (a read already under way is shared).
export function refreshRuntimeStatus(): Promise<void> {
  if (inFlight) return inFlight;
  inFlight = (async () => {
    try {
      publish(await runtimeManager().status(statusOptions(optionsOf(readSettings()))));
    } catch (error) {
      publish({ state: "error", error: errorMessage(error) });
    } finally {
      inFlight = null;
    }
  })();
  return inFlight;
}

// A failed action shows as the status "error" with its message.
export function showRuntimeError(error: unknown): void {
  publish({ ...(latest ?? {}), state: "error", error: errorSentence(error) });
}

export function subscribeRuntimeStatus(listener: (status: Json | null) => void): () => void {
  listeners.add(listener);
  if (timer === null) {
    timer = setInterval(() => void refreshRuntimeStatus(), STATUS_POLL_MS);
    void refreshRuntimeStatus();
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

export function useRuntimeStatus(): Json | null {
  const [status, setStatus] = useState<Json | null>(latest);
  useEffect(() => subscribeRuntimeStatus(setStatus), []);
  return status;
}
