// Admission of the interface's own provider requests (cloud lists and
// probes) by the agent kernel, which budgets outside HTTP. A refusal stops
// the request; a kernel that cannot be reached lets it go unaccounted.
import { KernelError, kernelRequest, type KernelInvoke } from "./kernel-request";
import { ModelError } from "./providers";

export const DISCOVERY_SCOPE = { accountId: "device-provider-discovery", workspaceId: "background" };

export type AuxiliaryCategory = "catalog" | "probe";

export async function admitAuxiliary(
  invoke: KernelInvoke | undefined,
  category: AuxiliaryCategory,
  httpAllowance: number,
  newId: () => string = () => crypto.randomUUID(),
): Promise<"admitted" | "unaccounted"> {
  if (!invoke) return "unaccounted";
  const reservationId = `aux:${newId()}`;
  let answer: { admitted?: boolean; code?: string; message?: string } | null;
  try {
    answer = await kernelRequest(invoke, {
      command: "BeginAuxiliary",
      scope: DISCOVERY_SCOPE,
      reservationId,
      category,
      httpAllowance,
    });
  } catch (error) {
    if (error instanceof KernelError && !UNAVAILABLE.has(error.code)) {
      throw new ModelError(error.code, `Запрос отклонён ядром агента: ${error.code}.`);
    }
    return "unaccounted";
  }
  if (answer && answer.admitted === false) {
    const code = typeof answer.code === "string" ? answer.code : "auxiliary_refused";
    const text = typeof answer.message === "string" && answer.message !== "" ? answer.message : `Запрос отклонён ядром агента: ${code}.`;
    throw new ModelError(code, text);
  }
  return "admitted";
}

// Codes that say the kernel is not there to ask, rather than that it said no.
const UNAVAILABLE = new Set([
  "unsupported_command",
  "not_attached",
  "engine_busy",
  "owner_busy",
  "owner_changed",
  "kernel_unavailable",
  "engine_unavailable",
  "command_failed",
]);
