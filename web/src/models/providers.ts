// The model providers: their table, the per-account records inside the
// settings (`modelProviders`) and the rule that cloud providers and Codex
// count as disabled while the settings deny network access or keep
// everything on this device.
import { isObject, type JsonObject, type SettingsRecord } from "../settings/record";

export type ProviderId = "kavorent" | "lmstudio" | "ollama" | "gigachat" | "api" | "reziv" | "timeweb" | "codex";
export type GigaScope = "GIGACHAT_API_PERS" | "GIGACHAT_API_B2B" | "GIGACHAT_API_CORP";

export interface ProviderInfo {
  id: ProviderId;
  label: string;
  group: "ЛОКАЛЬНЫЕ" | "ОБЛАЧНЫЕ";
  local: boolean;
  defaultBaseUrl: string;
  hasKey: boolean;
}

export const DEFAULT_GIGA_BASE = "https://gigachat.devices.sberbank.ru/api/v1";
export const DEFAULT_GIGA_SCOPE: GigaScope = "GIGACHAT_API_PERS";
// Reziv's official API base: history reconciliation is offered only for
// runs on it.
export const REZIV_API_BASE = "https://api.reziv.ai/api/v1";
export const GIGA_SCOPES: readonly GigaScope[] = ["GIGACHAT_API_PERS", "GIGACHAT_API_B2B", "GIGACHAT_API_CORP"];

// In the order of the model menu.
export const PROVIDERS: readonly ProviderInfo[] = [
  { id: "kavorent", label: "Runtime", group: "ЛОКАЛЬНЫЕ", local: true, defaultBaseUrl: "", hasKey: false },
  { id: "lmstudio", label: "LM Studio", group: "ЛОКАЛЬНЫЕ", local: true, defaultBaseUrl: "http://localhost:1234", hasKey: false },
  { id: "ollama", label: "Ollama", group: "ЛОКАЛЬНЫЕ", local: true, defaultBaseUrl: "http://localhost:11434", hasKey: false },
  { id: "gigachat", label: "Giga", group: "ОБЛАЧНЫЕ", local: false, defaultBaseUrl: DEFAULT_GIGA_BASE, hasKey: true },
  { id: "api", label: "API", group: "ОБЛАЧНЫЕ", local: false, defaultBaseUrl: "https://api.openai.com/v1", hasKey: true },
  { id: "reziv", label: "Reziv", group: "ОБЛАЧНЫЕ", local: false, defaultBaseUrl: REZIV_API_BASE, hasKey: true },
  { id: "timeweb", label: "Timeweb", group: "ОБЛАЧНЫЕ", local: false, defaultBaseUrl: "", hasKey: true },
  { id: "codex", label: "Codex", group: "ОБЛАЧНЫЕ", local: false, defaultBaseUrl: "", hasKey: false },
];

const BY_ID = new Map(PROVIDERS.map((p) => [p.id, p]));

export function providerInfo(id: ProviderId): ProviderInfo {
  return BY_ID.get(id)!;
}

export function isProviderId(value: unknown): value is ProviderId {
  return typeof value === "string" && BY_ID.has(value as ProviderId);
}

export interface ProviderRecord {
  enabled: boolean;
  baseUrl: string;
  scope?: GigaScope;
  mode?: string;
}

// The record of one provider: the stored fields over the defaults (Ollama
// and LM Studio on, the rest off). The runtime's base is the settings'
// runtime address and it is always on.
export function providerRecord(settings: SettingsRecord, id: ProviderId): ProviderRecord {
  const stored = isObject(settings.modelProviders) ? settings.modelProviders[id] : undefined;
  const entry: JsonObject = isObject(stored) ? stored : {};
  const info = providerInfo(id);
  if (id === "kavorent") return { enabled: true, baseUrl: settings.runtime.baseUrl };
  const enabled = typeof entry.enabled === "boolean" ? entry.enabled : id === "ollama" || id === "lmstudio";
  const baseText = typeof entry.baseUrl === "string" ? entry.baseUrl.trim() : "";
  const record: ProviderRecord = { enabled, baseUrl: baseText === "" ? info.defaultBaseUrl : baseText };
  if (id === "gigachat") {
    record.scope = GIGA_SCOPES.includes(entry.scope as GigaScope) ? (entry.scope as GigaScope) : DEFAULT_GIGA_SCOPE;
  }
  if (typeof entry.mode === "string") record.mode = entry.mode;
  return record;
}

// Whether the settings keep cloud providers and Codex away.
export function cloudBlocked(settings: SettingsRecord): boolean {
  return settings.capabilities.networkAccess !== true || settings.privacy.localStorageOnly === true;
}

export function providerUsable(settings: SettingsRecord, id: ProviderId): boolean {
  if (!providerInfo(id).local && cloudBlocked(settings)) return false;
  return providerRecord(settings, id).enabled;
}

export const PROVIDER_DISABLED_TEXT =
  "Облачные модели выключены. Включите их в настройках или выберите локальную модель.";

export class ModelError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
    this.name = "ModelError";
  }
}

// The refusal every list, probe, analyser and model call gives before any
// request when a cloud provider is kept away by the settings.
export function assertProviderAllowed(settings: SettingsRecord, id: ProviderId): void {
  if (!providerInfo(id).local && cloudBlocked(settings)) throw new ModelError("provider_disabled", PROVIDER_DISABLED_TEXT);
}

const PREFIXES: readonly ProviderId[] = ["ollama", "lmstudio", "api", "gigachat", "reziv", "timeweb", "codex"];

// The provider of a model id and the id the provider knows it by: runtime
// models carry no prefix.
export function splitModelId(id: string): { provider: ProviderId; model: string } {
  const colon = id.indexOf(":");
  if (colon > 0) {
    const prefix = id.slice(0, colon);
    if (PREFIXES.includes(prefix as ProviderId)) return { provider: prefix as ProviderId, model: id.slice(colon + 1) };
  }
  return { provider: "kavorent", model: id };
}

export function modelIdFor(provider: ProviderId, model: string): string {
  return provider === "kavorent" ? model : `${provider}:${model}`;
}
