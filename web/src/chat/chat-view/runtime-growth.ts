// The composer's context guard for the chosen model, and for a model of
// the local runtime the offer to raise the runtime's window ("Увеличить до
// 16k"): it writes the runtime's context setting and restarts the runtime
// through the runtime manager, so the model is loaded again with the new
// window.
import type { ContextGuardBannerProps } from "../../models/view/ContextGuardBanner";
import type { ModelEntry } from "../../models/entry";
import { defaultOutputBudget, growOffer, GUARD_WARN_BELOW } from "../../models/sizes";
import { runtimeManager, type RuntimeManager } from "../../models/runtime/manager";
import { optionsOf } from "../../models/runtime/options";
import type { SettingsRecord } from "../../settings/record";
import { readSettings, updateSettings } from "../../settings/store";
import type { ChatMessage } from "../messages";

const CHARS_PER_TOKEN = 3.5;

// The machine's memory as `machine_memory` answers it.
export interface MachineMemory {
  availableBytes?: unknown;
}

export interface GrowthSeams {
  update: (path: string, value: number) => void;
  settings: () => SettingsRecord;
  manager: () => Pick<RuntimeManager, "restart">;
}

const pageSeams: GrowthSeams = { update: (path, value) => void updateSettings(path, value), settings: readSettings, manager: runtimeManager };

// Writes the runtime's window and restarts the runtime with it.
export async function growRuntimeContext(tokens: number, seams: GrowthSeams = pageSeams): Promise<void> {
  seams.update("runtime.contextLength", tokens);
  await seams.manager().restart(optionsOf(seams.settings()));
}

// What the chat needs of the window: its text at 3.5 characters a token and
// the reply's default output budget, at least the window that clears the
// guard's warning.
export function neededTokens(messages: readonly ChatMessage[], window: number): number {
  let chars = 0;
  for (const message of messages) chars += message.content.length;
  return Math.max(GUARD_WARN_BELOW, Math.ceil(chars / CHARS_PER_TOKEN) + defaultOutputBudget("kavorent", window));
}

const bytes = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

// The guard's props: the effective window (for the runtime its context
// setting when one is set), the model's own window, and for the runtime
// the growth offer when the memory is known and the offer is larger than
// the window it has.
export function chatGuard(
  entry: ModelEntry,
  settings: SettingsRecord,
  messages: readonly ChatMessage[],
  memory: MachineMemory | null,
  grow: (tokens: number) => Promise<void> = (tokens) => growRuntimeContext(tokens),
): ContextGuardBannerProps {
  const stated = entry.context_size;
  const own = settings.runtime.contextLength;
  const runtime = entry.provider === "kavorent";
  const window = runtime && own > 0 ? own : stated;
  const guard: ContextGuardBannerProps = { window, modelName: entry.name, statedWindow: stated };
  const free = bytes(memory?.availableBytes);
  if (!runtime || free === null) return guard;
  const growth = { needed: neededTokens(messages, window), statedWindow: stated, freeBytes: free, modelBytes: bytes(entry.size) ?? 0 };
  const offer = growOffer(growth.needed, growth.statedWindow, growth.freeBytes, growth.modelBytes);
  // An offer no larger than the window raises nothing; a shortage is told.
  if (offer.label !== null && offer.tokens <= window) return guard;
  return { ...guard, growth: { ...growth, onGrow: (tokens) => grow(tokens).catch(() => undefined) } };
}
