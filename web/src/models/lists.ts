// The model lists of every provider. Local servers are read with the page's
// own fetch; cloud catalogues go through the native `flow_http_request`
// (30 s, no redirects) after the kernel admitted them. A provider whose list
// fails contributes nothing to the merged list and is reported by its check.
import { admitAuxiliary, type AuxiliaryCategory } from "./auxiliary";
import type { Clock } from "./clock";
import { BUDGETED_HEADER, modelsUrl, resolveEndpoint, type Endpoint, type ProxyBridge } from "./endpoints";
import { humanSize, mergeOrder, type ModelEntry } from "./entry";
import type { KernelInvoke } from "./kernel-request";
import type { ProviderKeys } from "./keys";
import {
  assertProviderAllowed,
  cloudBlocked,
  ModelError,
  PROVIDERS,
  providerInfo,
  providerRecord,
  providerUsable,
  type ProviderId,
} from "./providers";
import { cloudContext } from "./sizes";
import type { SettingsRecord } from "../settings/record";
import { errorSentence } from "../frame/errors/shown";

export interface FlowHttpAnswer {
  status: number;
  body: string;
  headers?: Record<string, string>;
}
export type FlowHttp = (request: {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
  timeoutSecs: number;
  followRedirects: boolean;
}) => Promise<FlowHttpAnswer>;

export interface CodexBridge {
  checkStatus(): Promise<{ installed?: boolean; loggedIn?: boolean; message?: string }>;
  listModels(): Promise<{ id: string; name?: string }[]>;
}

export interface ListDeps {
  settings: () => SettingsRecord;
  keys: ProviderKeys;
  proxies: ProxyBridge;
  flowHttp: FlowHttp;
  pageFetch: typeof fetch;
  kernel?: KernelInvoke;
  codex?: CodexBridge;
  clock: Clock;
}

export type RuntimeStatus = "checking" | "connected" | "disconnected";

type Raw = Record<string, unknown>;
const isRaw = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

async function getJson(fetcher: typeof fetch, url: string, signal?: AbortSignal): Promise<unknown> {
  const response = await fetcher(url, { headers: { Accept: "application/json" }, signal });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.json();
}

function localEntry(provider: ProviderId, id: string, fields: Partial<ModelEntry>, base: string): ModelEntry {
  return {
    id: provider === "kavorent" ? id : `${provider}:${id}`,
    name: id,
    provider,
    runtime: providerInfo(provider).label,
    context_size: fields.context_size ?? 4_096,
    context_source: fields.context_size ? "provider_metadata" : "fallback",
    context_confirmed: fields.context_size !== undefined,
    context_limit_type: "window",
    capabilities: [],
    baseUrl: base,
    ...fields,
  };
}

// Capabilities as a list of names, or as the runtime's registry keeps them:
// an object of flags ({"chat": true, "vision": false}).
export function capabilityNames(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter((c): c is string => typeof c === "string");
  if (isRaw(value)) return Object.keys(value).filter((k) => value[k] === true);
  return [];
}

// The runtime: its status from "/api/system" and "/api/models" (connected
// when either answered) and the registry's models.
export async function listRuntime(
  fetcher: typeof fetch,
  base: string,
  signal?: AbortSignal,
): Promise<{ status: RuntimeStatus; system: Raw | null; models: ModelEntry[] }> {
  const clean = base.replace(/\/+$/, "");
  const [system, models] = await Promise.allSettled([
    getJson(fetcher, `${clean}/api/system`, signal),
    getJson(fetcher, `${clean}/api/models`, signal),
  ]);
  const status: RuntimeStatus = system.status === "fulfilled" || models.status === "fulfilled" ? "connected" : "disconnected";
  const raw = models.status === "fulfilled" ? models.value : [];
  const list = Array.isArray(raw) ? raw : isRaw(raw) && Array.isArray(raw.models) ? raw.models : [];
  const entries = list.filter(isRaw).flatMap((m) => {
    const id = str(m.id) ?? str(m.name);
    if (!id) return [];
    const settings = isRaw(m.recommended_settings) ? m.recommended_settings : {};
    const context = num(m.context_size) ?? num(settings.context_size) ?? num(m.training_context);
    return [
      localEntry(
        "kavorent",
        id,
        {
          name: str(m.name) ?? id,
          status: str(m.status),
          size: num(m.size),
          size_human: humanSize(num(m.size)),
          parameters: str(m.parameters),
          quantization: str(m.quantization),
          context_size: context,
          capabilities: capabilityNames(m.capabilities),
        },
        clean,
      ),
    ];
  });
  return { status, system: system.status === "fulfilled" && isRaw(system.value) ? system.value : null, models: entries };
}

export async function listOllama(fetcher: typeof fetch, base: string, signal?: AbortSignal): Promise<ModelEntry[]> {
  const clean = base.replace(/\/+$/, "");
  const answer = await getJson(fetcher, `${clean}/api/tags`, signal);
  const models = isRaw(answer) && Array.isArray(answer.models) ? answer.models.filter(isRaw) : [];
  return models.flatMap((m) => {
    const id = str(m.model) ?? str(m.name);
    if (!id) return [];
    const details = isRaw(m.details) ? m.details : {};
    return [
      localEntry(
        "ollama",
        id,
        {
          size: num(m.size),
          size_human: humanSize(num(m.size)),
          parameters: str(details.parameter_size),
          quantization: str(details.quantization_level),
          context_size: num(details.context_length),
        },
        clean,
      ),
    ];
  });
}

// Whether a step on an Ollama model waits for a load first: the model is
// missing from the running ones ("/api/ps"). When Ollama does not say, the
// wait is counted as one with a load.
export async function ollamaNeedsLoad(fetcher: typeof fetch, base: string, model: string, signal?: AbortSignal): Promise<boolean> {
  const clean = base.replace(/\/+$/, "");
  try {
    const answer = await getJson(fetcher, `${clean}/api/ps`, signal);
    const running = isRaw(answer) && Array.isArray(answer.models) ? answer.models.filter(isRaw) : [];
    return !running.some((m) => m.model === model || m.name === model);
  } catch {
    return true;
  }
}

// LM Studio: language and vision models only; "vlm" means vision.
export async function listLmStudio(fetcher: typeof fetch, base: string, signal?: AbortSignal): Promise<ModelEntry[]> {
  const clean = base.replace(/\/+$/, "");
  const answer = await getJson(fetcher, `${clean}/api/v0/models`, signal);
  const data = isRaw(answer) && Array.isArray(answer.data) ? answer.data.filter(isRaw) : [];
  return data.flatMap((m) => {
    const id = str(m.id);
    if (!id || (m.type !== "llm" && m.type !== "vlm")) return [];
    return [
      localEntry(
        "lmstudio",
        id,
        {
          status: str(m.state),
          quantization: str(m.quantization),
          context_size: num(m.loaded_context_length) ?? num(m.max_context_length),
          capabilities: m.type === "vlm" ? ["vision"] : [],
        },
        clean,
      ),
    ];
  });
}

export type CodexStatus = Awaited<ReturnType<CodexBridge["checkStatus"]>>;

// `status` is the sign-in state when the caller already knows it.
export async function listCodex(codex: CodexBridge | undefined, status?: CodexStatus): Promise<ModelEntry[]> {
  if (!codex) return [];
  status ??= await codex.checkStatus();
  if (!status?.installed || !status.loggedIn) return [];
  const models = await codex.listModels();
  const list = models.length > 0 ? models : [{ id: "chatgpt", name: "Codex (ChatGPT)" }];
  return list.map((m) => ({
    id: `codex:${m.id}`,
    name: m.name ?? m.id,
    provider: "codex" as const,
    runtime: "Codex",
    context_size: 128_000,
    context_source: "provider_documentation" as const,
    context_confirmed: false,
    context_limit_type: "window" as const,
    capabilities: [],
  }));
}

// A Timeweb key shaped like a JWT is an AI agent's token, not a gateway key.
export function looksLikeAgentToken(key: string | null): boolean {
  return key !== null && /^eyJ[\w-]*\.[\w-]+\.[\w-]*$/.test(key.trim());
}

export const TIMEWEB_AGENT_HINT =
  "Похоже, сохранён токен AI-агента Timeweb. Для AI-шлюза нужен отдельный ключ шлюза (его можно узнать по префиксу ключа шлюза), а не токен агента.";

const KEY_PATTERN = /(sk-[A-Za-z0-9_-]{6,}|eyJ[\w-]+\.[\w-]+\.[\w-]*)/g;

// Masks a key the provider may have echoed back, and any bearer value.
export function maskSecrets(text: string, key?: string | null): string {
  let out = text;
  if (key && key.length >= 4) out = out.split(key).join("[ключ скрыт]");
  out = out.replace(/Bearer\s+[^\s"',]+/gi, "Bearer [скрыто]");
  return out.replace(KEY_PATTERN, "[ключ скрыт]");
}

function providerMessage(body: string): string | undefined {
  try {
    const parsed = JSON.parse(body);
    if (isRaw(parsed)) {
      if (isRaw(parsed.error)) return str(parsed.error.message);
      return str(parsed.error) ?? str(parsed.message) ?? str(parsed.detail);
    }
  } catch {
    // a plain text answer
  }
  const text = body.trim();
  return text === "" ? undefined : text.slice(0, 300);
}

export function listErrorText(provider: ProviderId, status: number, body: string, key: string | null): string {
  const message = providerMessage(body);
  let text = message ? `${providerInfo(provider).label}: ${maskSecrets(message, key)}` : `${provider} /models: ${status}`;
  if (provider === "timeweb" && looksLikeAgentToken(key)) text += ` ${TIMEWEB_AGENT_HINT}`;
  return text;
}

function cloudEntries(provider: ProviderId, endpoint: Endpoint, data: Raw[], scope?: string, mode?: string): ModelEntry[] {
  return data.flatMap((m) => {
    const id = str(m.id) ?? str(m.name);
    if (!id) return [];
    const context = cloudContext(provider, m);
    return [
      {
        id: `${provider}:${id}`,
        name: str(m.name) ?? id,
        provider,
        runtime: providerInfo(provider).label,
        context_size: context.size,
        context_source: context.source,
        context_confirmed: context.confirmed,
        context_limit_type: context.limitType,
        max_output: context.maxOutput,
        capabilities: [],
        baseUrl: endpoint.base,
        catalogBaseUrl: endpoint.base,
        catalogScope: scope,
        mode,
        description: str(m.description),
      },
    ];
  });
}

function fingerprint(text: string | null): string {
  if (text === null) return "-";
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash.toString(16);
}

export class ModelLists {
  private cloudCache = new Map<string, ModelEntry[]>();
  // Codex's sign-in state: asking starts the Codex CLI, so the list asks
  // once and a connection check asks again.
  private codexStatus: Promise<NonNullable<CodexStatus>> | null = null;
  runtimeStatus: RuntimeStatus = "checking";

  constructor(private readonly deps: ListDeps) {}

  // One cloud catalogue: admitted by the kernel, then GET …/models with the
  // bearer key. Throws ModelError with the text the check shows.
  async cloudList(provider: ProviderId, category: AuxiliaryCategory, useCache: boolean): Promise<ModelEntry[]> {
    const settings = this.deps.settings();
    assertProviderAllowed(settings, provider);
    const record = providerRecord(settings, provider);
    const endpoint = await resolveEndpoint(provider, record, this.deps.proxies);
    if (endpoint.agent) {
      return [
        {
          id: "timeweb:agent",
          name: "Timeweb AI-агент",
          provider,
          runtime: "Timeweb",
          context_size: 32_000,
          context_source: "provider_documentation",
          context_confirmed: false,
          context_limit_type: "window",
          capabilities: [],
          baseUrl: endpoint.base,
          catalogBaseUrl: endpoint.base,
        },
      ];
    }
    const key = await this.deps.keys.read(provider);
    if (key === null) throw new ModelError("api_key_missing", "API key не сохранен.");
    const cacheKey = JSON.stringify([provider, endpoint.base, record.scope ?? "", record.mode ?? "", fingerprint(key)]);
    const cached = this.cloudCache.get(cacheKey);
    if (useCache && cached) return cached;
    await admitAuxiliary(this.deps.kernel, category, endpoint.loopbackProxy && provider === "gigachat" ? 4 : 1);
    const headers: Record<string, string> = { Accept: "application/json", Authorization: `Bearer ${key}` };
    if (provider === "gigachat") headers[BUDGETED_HEADER] = "1";
    let answer: FlowHttpAnswer;
    try {
      answer = await this.deps.flowHttp({
        method: "GET",
        url: modelsUrl(endpoint.base),
        headers,
        body: null,
        timeoutSecs: 30,
        followRedirects: false,
      });
    } catch (error) {
      const text = maskSecrets(errorSentence(error), key);
      throw new ModelError("provider_unreachable", `${providerInfo(provider).label}: ${text}`);
    }
    if (answer.status < 200 || answer.status >= 300) {
      throw new ModelError("provider_error", listErrorText(provider, answer.status, answer.body ?? "", key));
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(answer.body);
    } catch {
      throw new ModelError("provider_error", `${provider} /models: ${answer.status}`);
    }
    const data = isRaw(parsed) && Array.isArray(parsed.data) ? parsed.data.filter(isRaw) : Array.isArray(parsed) ? parsed.filter(isRaw) : [];
    const entries = cloudEntries(provider, endpoint, data, provider === "gigachat" ? record.scope : undefined, record.mode);
    this.cloudCache.set(cacheKey, entries);
    return entries;
  }

  async providerList(provider: ProviderId, signal?: AbortSignal): Promise<ModelEntry[]> {
    const settings = this.deps.settings();
    const record = providerRecord(settings, provider);
    switch (provider) {
      case "kavorent": {
        const runtime = await listRuntime(this.deps.pageFetch, record.baseUrl, signal);
        this.runtimeStatus = runtime.status;
        return runtime.models;
      }
      case "ollama":
        return listOllama(this.deps.pageFetch, record.baseUrl, signal);
      case "lmstudio":
        return listLmStudio(this.deps.pageFetch, record.baseUrl, signal);
      case "codex": {
        assertProviderAllowed(settings, provider);
        if (!this.deps.codex) return [];
        // A failed question (no Codex command at all) counts as not installed.
        this.codexStatus ??= this.deps.codex.checkStatus().catch(() => ({ installed: false }));
        return listCodex(this.deps.codex, await this.codexStatus);
      }
      default:
        return this.cloudList(provider, "catalog", true);
    }
  }

  // Every usable provider in parallel; a failing one contributes nothing.
  async merged(signal?: AbortSignal): Promise<ModelEntry[]> {
    const settings = this.deps.settings();
    const usable = PROVIDERS.filter((p) => providerUsable(settings, p.id));
    const lists = await Promise.all(usable.map((p) => this.providerList(p.id, signal).catch(() => [] as ModelEntry[])));
    return mergeOrder(lists.flat());
  }

  // The settings' "Проверить": clears the key cache and the catalogue cache,
  // then answers the text the card shows.
  async check(provider: ProviderId): Promise<{ ok: boolean; text: string; models: ModelEntry[] }> {
    const settings = this.deps.settings();
    this.deps.keys.clear();
    this.cloudCache.clear();
    this.codexStatus = null;
    const info = providerInfo(provider);
    if (!info.local && cloudBlocked(settings)) {
      return { ok: false, text: "Облачные модели скрыты: включено «Только на этом устройстве» или выключены облачные модели.", models: [] };
    }
    if (!providerRecord(settings, provider).enabled) return { ok: false, text: "Провайдер выключен.", models: [] };
    try {
      let models: ModelEntry[];
      if (provider === "codex") {
        const status = await this.deps.codex?.checkStatus().catch(() => null);
        if (!status?.installed) return { ok: false, text: "Codex CLI не найден. Установите `codex` и выполните `codex login`.", models: [] };
        if (!status.loggedIn) {
          const extra = status.message ? ` ${status.message}` : "";
          return { ok: false, text: `Вход не выполнен. Выполните \`codex login\` в терминале.${extra}`, models: [] };
        }
        this.codexStatus = Promise.resolve(status);
        models = await listCodex(this.deps.codex, status);
      } else if (info.local) {
        models = await this.providerList(provider);
        if (provider === "kavorent" && this.runtimeStatus !== "connected") throw new Error("Runtime не отвечает.");
      } else {
        models = await this.cloudList(provider, "probe", false);
      }
      const text = models.length > 0 ? `Подключено, моделей: ${models.length}` : "Подключено, модели не найдены.";
      return { ok: true, text, models };
    } catch (error) {
      // The lists' own failures are worded already (the provider's own
      // message after its label); anything else becomes a sentence.
      return { ok: false, text: error instanceof ModelError ? error.message : errorSentence(error), models: [] };
    }
  }
}
