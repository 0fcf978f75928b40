// The telemetry client wired into the page: active in the shell with the
// native sender bound and local-only mode off; the receiver of every
// trackEvent; the counts of views, page errors, answers and failed runtime
// starts; the context's facts read once. Loaded at boot as its own chunk.
import { accountState, subscribeAccountState } from "../../account/state";
import type { Step } from "../../account/records";
import { readSettings, subscribeSettings } from "../../settings/store";
import { desktopBridge } from "../bridge/install";
import { onErrorReported } from "../errors/report";
import { setEventReceiver } from "../events";
import { commandBound, invokeCommand } from "../invoke";
import { currentPlatform } from "../platform";
import { workShellStore } from "../work-shell/store";
import type { WorkShellState } from "../work-shell/record";
import { TelemetryClient, type TelemetryClock } from "./client";
import { batchContext } from "./context";
import { setTelemetrySink } from "./facts";

const AUTH_SCREENS: ReadonlySet<Step> = new Set(["welcome", "signin", "signup"]);
const SEND_AT_ONCE: ReadonlySet<string> = new Set(["setup_done", "setup_closed"]);

function active(): boolean {
  return commandBound("telemetry_send") && readSettings().privacy.localStorageOnly === false;
}

// What a view counts as: the service for a web service page.
function viewKey(shell: WorkShellState): string {
  return shell.view === "service" ? shell.service : shell.view;
}

function updateChannel(): string | null {
  const channel = readSettings().runtime.updateChannel;
  return typeof channel === "string" && channel !== "" ? channel : null;
}

function timezone(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

let running: TelemetryClient | null = null;

// A send now, outside the schedule (window tests force one this way).
export function sendTelemetryNow(): Promise<void> {
  return running ? running.send() : Promise.resolve();
}

export function startTelemetry(clock?: TelemetryClock): () => void {
  let machine: unknown = null;
  let version: string | null = null;
  let factsRead = false;
  // The machine and the version, once, as soon as the client is active.
  const readFacts = () => {
    const bridge = desktopBridge();
    if (factsRead || !bridge || !active()) return;
    factsRead = true;
    Promise.resolve(bridge.machineMemory())
      .then((answer: unknown) => (machine = answer))
      .catch(() => undefined);
    invokeCommand<unknown>("plugin:app|version")
      .then((answer) => typeof answer === "string" && answer !== "" && (version = answer))
      .catch(() => undefined);
  };

  const client = new TelemetryClient({
    active,
    clock,
    send: (payload) => desktopBridge()!.telemetrySend(payload) as Promise<unknown>,
    context: () =>
      batchContext({
        version,
        channel: updateChannel(),
        machine,
        pagePlatform: currentPlatform(),
        locale: typeof navigator !== "undefined" ? navigator.language || null : null,
        timezone: timezone(),
      }),
  });

  const previousReceiver = setEventReceiver((name, props) => {
    client.queue(name, props);
    if (SEND_AT_ONCE.has(name)) void client.send();
  });
  setTelemetrySink({
    answer: (outcome, kind) => {
      if (outcome === "failed") {
        client.count("errors", `answer_${kind}`);
        return;
      }
      client.count(null);
      client.count("providers", kind);
      client.queue("first_answer", { seconds: client.secondsSinceFirstOpen(), provider: kind }, true);
    },
    runtimeStartFailed: () => client.count("errors", "runtime_start"),
  });

  // The screens shown: the sign-in steps as events, the workspace's views
  // as counts (the one open when the workspace shows, then every change).
  let step: Step | null = null;
  let view: string | null = null;
  const showStep = (next: Step) => {
    if (next === step) return;
    step = next;
    view = null;
    if (AUTH_SCREENS.has(next)) client.queue("auth_view", { screen: next });
    if (next === "workspace") showView(workShellStore().get());
  };
  const showView = (shell: WorkShellState) => {
    if (step !== "workspace") return;
    const key = viewKey(shell);
    if (key === view) return;
    view = key;
    client.count("views", key);
  };

  readFacts();
  running = client;
  client.start();
  showStep(accountState().step);
  const unsubscribe = [
    subscribeAccountState((state) => showStep(state.step)),
    workShellStore().subscribe(showView),
    onErrorReported((kind) => client.count("errors", kind === "promise" ? "ui_rejection" : "ui_exception")),
    subscribeSettings(() => {
      client.activityChanged();
      readFacts();
    }),
  ];
  return () => {
    for (const stop of unsubscribe) stop();
    client.stop();
    if (running === client) running = null;
    setTelemetrySink(null);
    setEventReceiver(previousReceiver);
  };
}
