// The tray feed: while the workspace shows, the registered feed runs every
// 10 seconds and after every "tray-action"; never two runs at once (a
// trigger during a run makes one more run after it).
import { desktopBridge } from "./bridge/install";
import { subscribeEvent, type Unlisten } from "./invoke";

export const TRAY_FEED_INTERVAL_MS = 10_000;

// One run; `action` is the "tray-action" payload that triggered it.
export type TrayFeed = (action?: unknown) => unknown;

// Until the runtime screens register their feed, the tray gets the
// starter state: nothing running, no models, its own built-in labels.
const starterFeed: TrayFeed = () =>
  desktopBridge()?.trayUpdate({ running: false, loadedModel: null, models: [], labels: {} });

let feed: TrayFeed = starterFeed;
let timer: ReturnType<typeof setInterval> | null = null;
let unlisten: Unlisten | null = null;
let running = false;
let again: { action?: unknown } | null = null;

export function registerTrayFeed(next: TrayFeed): () => void {
  feed = next;
  return () => {
    if (feed === next) feed = starterFeed;
  };
}

async function run(action?: unknown): Promise<void> {
  if (running) {
    again = { action };
    return;
  }
  running = true;
  try {
    await feed(action);
  } catch (error) {
    console.warn("tray feed failed", error);
  } finally {
    running = false;
  }
  const next = again;
  again = null;
  if (next && timer !== null) void run(next.action);
}

export function startTrayFeed(): void {
  if (timer !== null || !desktopBridge()) return;
  timer = setInterval(() => void run(), TRAY_FEED_INTERVAL_MS);
  const subscription = subscribeEvent("tray-action", (record) => void run(record.payload));
  subscription.ready.catch(() => {});
  unlisten = subscription.unlisten;
}

export function stopTrayFeed(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  again = null;
  unlisten?.();
  unlisten = null;
}
