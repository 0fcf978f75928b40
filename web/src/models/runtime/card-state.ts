// The state the runtime card shows, from a manager status. The status's
// `state` puts a stored install state first, so an install that failed
// earlier keeps reading "error" after the runtime has come up by other
// means; a runtime that answers its system request is running, whatever
// an older failure says. Its error text still shows beside the state.
import type { Json } from "./manager";

export type RuntimeCardState = "running" | "installing" | "error" | "stopped";

function answers(status: Json): boolean {
  const system = status.system;
  return status.endpointState === "ready" || (typeof system === "object" && system !== null && !Array.isArray(system));
}

export function runtimeCardState(status: Json | null): RuntimeCardState {
  if (!status) return "stopped";
  if (status.state === "installing") return "installing";
  if (status.state === "running" || answers(status)) return "running";
  if (status.state === "error") return "error";
  return "stopped";
}

const TITLES: Readonly<Record<RuntimeCardState, string>> = {
  running: "Runtime запущен",
  installing: "Runtime обновляется",
  error: "Runtime требует внимания",
  stopped: "Runtime остановлен",
};

export function runtimeCardTitle(state: RuntimeCardState): string {
  return TITLES[state];
}
