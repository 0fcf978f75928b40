// The choices of the setup's model page. Other features add their sources
// (models already on this computer, the library's recommendations); the
// page lists what they give, then "Выберу позже", and preselects the first
// local provider, else the first recommendation, else "later".

export type ModelChoiceKind = "local" | "recommended";

export interface ModelChoice {
  id: string; // "local:ollama", a catalogue variant id, …
  kind: ModelChoiceKind;
  title: string;
  detail?: string;
  sizeBytes?: number; // of a model to download, when known
  family?: string; // of a model to download: the setup's telemetry names it
}

export interface ModelPageInput {
  uses: string[]; // profile.uses
}

export type ModelChoiceSource = (input: ModelPageInput, signal: AbortSignal) => Promise<ModelChoice[]>;

export const LATER_CHOICE = "later";

const sources = new Map<string, ModelChoiceSource>();

// Adds (or replaces) a named source; answers the function that removes it.
export function registerModelChoiceSource(name: string, source: ModelChoiceSource): () => void {
  sources.set(name, source);
  return () => {
    if (sources.get(name) === source) sources.delete(name);
  };
}

// Every source's choices, local ones first; a failing source gives none.
export async function gatherModelChoices(input: ModelPageInput, signal: AbortSignal): Promise<ModelChoice[]> {
  const lists = await Promise.all(
    [...sources.values()].map((source) => source(input, signal).catch(() => [] as ModelChoice[])),
  );
  const all = lists.flat();
  return [...all.filter((c) => c.kind === "local"), ...all.filter((c) => c.kind === "recommended")];
}

export function defaultModelChoice(choices: readonly ModelChoice[]): string {
  return (
    choices.find((c) => c.kind === "local")?.id ?? choices.find((c) => c.kind === "recommended")?.id ?? LATER_CHOICE
  );
}

// The page's lead: what the choices are based on.
export function modelPageLead(choices: readonly ModelChoice[], uses: readonly string[], platform: string | null): string {
  if (choices.some((c) => c.kind === "local")) return "На компьютере уже есть модели — можно начать с них.";
  if (choices.some((c) => c.kind === "recommended")) {
    const machine = platform ? `этот компьютер с ${platform}` : "этот компьютер";
    return `Подобрали под ${machine}${uses.length > 0 ? " и ваши задачи" : ""}. Работает без интернета.`;
  }
  return "Модели работают на этом компьютере, без интернета.";
}
