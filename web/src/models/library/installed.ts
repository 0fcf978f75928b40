// The runtime's model list as the library reads it, and which catalogue
// variants it holds.
import { isObject, type JsonObject } from "../../settings/record";
import type { InstalledModel } from "./types";

const textOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const numberOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

function installedModel(raw: JsonObject): InstalledModel | null {
  const id = textOrNull(raw.id) ?? textOrNull(raw.name);
  if (id === null) return null;
  const settings = isObject(raw.recommended_settings) ? raw.recommended_settings : {};
  return {
    id,
    name: textOrNull(raw.name) ?? id,
    status: textOrNull(raw.status) ?? "ready",
    progress: numberOrNull(raw.download_progress) ?? numberOrNull(raw.progress),
    provider: textOrNull(raw.provider),
    filePath: textOrNull(raw.file_path),
    sourceUrl: textOrNull(raw.source_url),
    downloadedAt: textOrNull(raw.downloaded_at),
    contextSize: numberOrNull(settings.context_size),
    trainingContext: numberOrNull(raw.training_context),
  };
}

// `/api/models` answers a list, or an object holding it under "models".
export function parseInstalled(answer: unknown): InstalledModel[] {
  const list = Array.isArray(answer) ? answer : isObject(answer) ? answer.models : null;
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map(installedModel).filter((m): m is InstalledModel => m !== null);
}

function names(model: InstalledModel, variantId: string): boolean {
  const latest = variantId.endsWith(":latest") ? variantId.slice(0, -":latest".length) : null;
  return [model.name, model.id].some((n) => n === variantId || n.endsWith(`/${variantId}`) || (latest !== null && n === latest));
}

// A model that is neither downloading nor failed, named as the variant,
// ending in "/{variant}", or, for a ":latest" variant, the family alone.
export function isInstalled(variantId: string, models: readonly InstalledModel[]): boolean {
  return models.some((m) => m.status !== "downloading" && m.status !== "error" && names(m, variantId));
}

// The paths and addresses the runtime already holds, so discovery marks
// those files as added.
export function knownLocations(models: readonly InstalledModel[]): string[] {
  return models.flatMap((m) => [m.filePath, m.sourceUrl].filter((v): v is string => v !== null));
}
