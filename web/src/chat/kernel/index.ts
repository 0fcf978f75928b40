// The kernel client's chunk, loaded on demand: one client per bridge, with
// one executor id for the page's lifetime.
import type { KernelInvoke } from "../../models/kernel-request";
import { createKernelClient, type ClientDeps, type KernelClient } from "./client";

export * from "./client";
export { engineErrorText, engineErrorCode, ENGINE_ERROR_TEXTS, KernelClientError } from "./errors";
export { checkResume, START_TEXTS } from "./start";
export { endRun, STEER_TEXTS, STEER_REFUSALS } from "./steer";
export { mergeProjections, RUNS_TEXTS } from "./runs";
export { projectSnapshot } from "./projection";
export { runModelWork } from "./model";
export { KivPlanWatch, kivSteeringText } from "./kiv";

const clients = new WeakMap<KernelInvoke, KernelClient>();

// The client of a bridge's kernel command, made once.
export function kernelClientFor(invoke: KernelInvoke, deps: Omit<ClientDeps, "invoke">): KernelClient {
  let client = clients.get(invoke);
  if (!client) clients.set(invoke, (client = createKernelClient({ ...deps, invoke })));
  return client;
}
