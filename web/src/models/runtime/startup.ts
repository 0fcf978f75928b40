// The runtime's start-up on the workspace: while autoStart is on, changed
// options run Ensure (at once the first time, a second later for changes),
// the update notice and the start; Ensure runs again every minute, looking
// at releases every four hours when automatic updates are on. The tray feed
// is the runtime's while this runs.
import { reportRuntimeStartFailed } from "../../frame/telemetry/facts";
import { registerTrayFeed } from "../../frame/tray-feed";
import { toast } from "../../frame/toast";
import { t } from "../../frame/i18n/language";
import { readSettings, subscribeSettings } from "../../settings/store";
import { ensureRuntime, type EnsureOutcome } from "./ensure";
import { errorMessage, runtimeManager } from "./manager";
import { optionsOf, runtimeSettings } from "./options";
import { refreshRuntimeStatus } from "./poller";
import { runtimeTrayFeed } from "./tray";

export const CHANGE_DELAY_MS = 1000;
export const PERIODIC_ENSURE_MS = 60_000;
export const RELEASE_CHECK_EVERY_MS = 4 * 60 * 60 * 1000;

export function updateNotice(outcome: EnsureOutcome): void {
  if (outcome.kind !== "updated") return;
  toast({
    title: outcome.to ? t("Runtime обновлён до {version}", { version: outcome.to }) : t("Runtime обновлён"),
    description: outcome.from
      ? t("Было {from}. Модели загружаются уже новым движком.", { from: outcome.from })
      : t("Модели загружаются уже новым движком."),
  });
}

export function startRuntimeAutomation(): () => void {
  let applied: string | null = null;
  let lastCompute: string | null = null;
  let lastReleaseCheck = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let ensuring: Promise<unknown> | null = null;
  let stopped = false;

  const ensure = (releases: boolean) => {
    const options = optionsOf(readSettings());
    lastCompute = options.compute;
    if (releases) lastReleaseCheck = Date.now();
    return ensureRuntime(options, releases);
  };

  const startUp = async () => {
    const settings = runtimeSettings(readSettings());
    const options = optionsOf(readSettings());
    const computeChanged = lastCompute !== null && lastCompute !== options.compute;
    try {
      const outcome = await ensure(settings.autoDownloadUpdates || computeChanged);
      updateNotice(outcome);
    } catch (error) {
      reportRuntimeStartFailed();
      console.warn("runtime ensure failed", errorMessage(error));
    }
    try {
      await runtimeManager().start(optionsOf(readSettings()));
    } catch (error) {
      console.warn("runtime start failed", errorMessage(error));
    }
    void refreshRuntimeStatus();
  };

  const consider = () => {
    if (stopped) return;
    const record = readSettings();
    if (!runtimeSettings(record).autoStart) return;
    const key = JSON.stringify(optionsOf(record));
    if (key === applied) return;
    const first = applied === null;
    applied = key;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      ensuring = (ensuring ?? Promise.resolve()).then(startUp).finally(() => {
        ensuring = null;
      });
    }, first ? 0 : CHANGE_DELAY_MS);
  };

  const periodic = setInterval(() => {
    const settings = runtimeSettings(readSettings());
    if (stopped || !settings.autoStart || ensuring) return;
    const releases = settings.autoDownloadUpdates && Date.now() - lastReleaseCheck >= RELEASE_CHECK_EVERY_MS;
    ensuring = ensure(releases)
      .then(updateNotice)
      .catch((error) => console.warn("runtime ensure failed", errorMessage(error)))
      .finally(() => {
        ensuring = null;
      });
  }, PERIODIC_ENSURE_MS);

  const unsubscribe = subscribeSettings(consider);
  const unregister = registerTrayFeed(runtimeTrayFeed);
  consider();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    clearInterval(periodic);
    unsubscribe();
    unregister();
  };
}
