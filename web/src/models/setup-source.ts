// The setup's model page learns from here which local servers already have
// models: the source "Уже на компьютере".
import type { ModelEntry } from "./entry";
import { registerModelChoiceSource, type ModelChoice } from "../setup/model-choices";

export const LOCAL_SOURCE_NAME = "Уже на компьютере";

export function localModelsDetail(entries: readonly ModelEntry[]): string | undefined {
  const names = [...new Set(entries.map((e) => e.name))];
  if (names.length === 0) return undefined;
  if (names.length <= 2) return `Модели из ${names.join(" и ")}`;
  return `Модели из ${names[0]}, ${names[1]} и ещё ${names.length - 2}`;
}

// One choice per local provider that answered with models.
export function localChoices(byProvider: readonly { id: string; label: string; models: ModelEntry[] }[]): ModelChoice[] {
  return byProvider
    .filter((p) => p.models.length > 0)
    .map((p) => ({ id: `local:${p.id}`, kind: "local" as const, title: p.label, detail: localModelsDetail(p.models) }));
}

export function registerLocalModelsSource(
  list: (signal: AbortSignal) => Promise<{ id: string; label: string; models: ModelEntry[] }[]>,
): () => void {
  return registerModelChoiceSource(LOCAL_SOURCE_NAME, async (_input, signal) => localChoices(await list(signal)));
}
