// Which local models count as confirmed vision models, and the check of one
// model through its server's own model information: the runtime's registry,
// Ollama's "/api/show" and LM Studio's "/api/v0/models/<id>". A check that
// does not answer within 5 seconds fails, and no image is sent.
import type { Clock } from "../clock";
import { checkedBase } from "../endpoints";
import type { ModelEntry } from "../entry";
import { capabilityNames } from "../lists";
import { ModelError, providerRecord, splitModelId, type ProviderId } from "../providers";
import type { SettingsRecord } from "../../settings/record";

export const CHECK_LIMIT_MS = 5_000;
export const CHECK_FAILED_TEXT = "Не удалось проверить локальную модель. Изображения не отправлены.";
export const CONSENT_TEXT = "Нужен подтверждённый выбор локальной VLM.";

export const VISION_PROVIDERS: readonly ProviderId[] = ["kavorent", "ollama", "lmstudio"];

export interface VisionModelInfo {
  vision: boolean;
  // The model declares a switch for its thinking (on and off are allowed).
  thinkingSwitch: boolean;
  contextSize?: number;
}

export interface InfoDeps {
  fetch: typeof fetch;
  clock: Clock;
}

type Raw = Record<string, unknown>;
const isRaw = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const positive = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

// A host on this machine: loopback names and addresses only, so images
// never leave the computer through a local provider pointed elsewhere.
export function onThisMachine(base: string): boolean {
  let host: string;
  try {
    host = new URL(base).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === "localhost" || host.endsWith(".localhost") || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
}

export function providerBase(settings: SettingsRecord, provider: ProviderId): string {
  return checkedBase(providerRecord(settings, provider).baseUrl);
}

function fromCapabilities(names: string[], contextSize?: number): VisionModelInfo {
  return { vision: names.includes("vision"), thinkingSwitch: names.includes("thinking"), contextSize };
}

// What the server says about one model; throws on any failure to answer.
async function askServer(provider: ProviderId, base: string, model: string, fetcher: typeof fetch, signal: AbortSignal): Promise<VisionModelInfo> {
  const read = async (url: string, init: RequestInit = {}) => {
    const response = await fetcher(url, { ...init, headers: { Accept: "application/json", ...(init.headers ?? {}) }, signal });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return (await response.json()) as unknown;
  };
  if (provider === "ollama") {
    const answer = await read(`${base}/api/show`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ model }),
    });
    if (!isRaw(answer)) throw new Error("no model information");
    const info = isRaw(answer.model_info) ? answer.model_info : {};
    const context = Object.keys(info).find((k) => k.endsWith(".context_length"));
    return fromCapabilities(capabilityNames(answer.capabilities), context ? positive(info[context]) : undefined);
  }
  if (provider === "lmstudio") {
    const answer = await read(`${base}/api/v0/models/${encodeURIComponent(model)}`);
    if (!isRaw(answer) || answer.id !== model) throw new Error("no model information");
    const names = capabilityNames(answer.capabilities);
    if (answer.type === "vlm") names.push("vision");
    return fromCapabilities(names, positive(answer.loaded_context_length) ?? positive(answer.max_context_length));
  }
  const answer = await read(`${base}/api/models`);
  const list = Array.isArray(answer) ? answer : isRaw(answer) && Array.isArray(answer.models) ? answer.models : [];
  const entry = list.filter(isRaw).find((m) => m.id === model || (m.id === undefined && m.name === model));
  if (!entry) throw new Error("no such model");
  const settings = isRaw(entry.recommended_settings) ? entry.recommended_settings : {};
  return fromCapabilities(capabilityNames(entry.capabilities), positive(settings.context_size) ?? positive(entry.training_context));
}

// The check before any image is sent: the model's information within 5
// seconds of the clock, else `vision_check_failed`.
export async function checkVisionModel(
  settings: SettingsRecord,
  modelId: string,
  deps: InfoDeps,
  signal?: AbortSignal,
): Promise<VisionModelInfo> {
  const { provider, model } = splitModelId(modelId);
  const controller = new AbortController();
  const onAbort = () => controller.abort(signal?.reason);
  signal?.addEventListener("abort", onAbort, { once: true });
  const expired = deps.clock.sleep(CHECK_LIMIT_MS, controller.signal).then(
    () => "expired" as const,
    () => "ended" as const,
  );
  try {
    const answer = askServer(provider, providerBase(settings, provider), model, deps.fetch, controller.signal);
    answer.catch(() => undefined); // a late failure after the limit is no one's concern
    const first = await Promise.race([answer, expired]);
    if (first === "expired" || first === "ended") throw new Error("no answer in time");
    return first;
  } catch (error) {
    if (signal?.aborted) throw signal.reason ?? error;
    throw new ModelError("vision_check_failed", CHECK_FAILED_TEXT);
  } finally {
    controller.abort();
    signal?.removeEventListener("abort", onAbort);
  }
}

export interface VisionCandidate {
  id: string;
  name: string;
  provider: ProviderId;
  thinkingSwitch: boolean;
}

// The local models of the merged list that their own server confirms as
// vision models. Ollama's list says nothing about vision, so every local
// entry is asked; a model whose check fails is left out.
export async function confirmedVisionModels(
  settings: SettingsRecord,
  entries: readonly ModelEntry[],
  deps: InfoDeps,
  signal?: AbortSignal,
): Promise<VisionCandidate[]> {
  const local = entries.filter((e) => {
    if (!VISION_PROVIDERS.includes(e.provider) || !providerRecord(settings, e.provider).enabled) return false;
    try {
      return onThisMachine(providerBase(settings, e.provider));
    } catch {
      return false;
    }
  });
  const checked = await Promise.all(
    local.map(async (entry) => {
      const info = await checkVisionModel(settings, entry.id, deps, signal).catch(() => null);
      return info?.vision ? [{ id: entry.id, name: entry.name, provider: entry.provider, thinkingSwitch: info.thinkingSwitch }] : [];
    }),
  );
  return checked.flat();
}
