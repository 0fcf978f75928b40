// The chat's model as its engine sees it, read from the merged model list:
// whether it takes tools, its window, whether the local runtime must load
// it before it answers, the character budget of the history it is sent,
// and the one summary call of a compaction.
import type { ChatEngineDeps, EngineModel } from "../engine";
import type { BaseStepRequest } from "../kernel/model-call";
import { AdjustmentStore, type ModelAdjustments } from "../../models/call/adjustments";
import { modelStep, type StepDeps } from "../../models/call/step";
import { systemClock } from "../../models/clock";
import type { ModelEntry } from "../../models/entry";
import { resolveEndpoint, type ProxyBridge } from "../../models/endpoints";
import { applyOverrides, readOverrides } from "../../models/overrides";
import { ModelError, providerInfo, providerRecord, splitModelId, type ProviderId } from "../../models/providers";
import { RuntimeHttp } from "../../models/runtime-http";
import { depsFromBridge, modelServices } from "../../models/service";
import type { SettingsRecord } from "../../settings/record";
import { readSettings } from "../../settings/store";
import { desktopBridge } from "../../frame/bridge/install";

export const MIN_CHAR_BUDGET = 3_000;
export const HISTORY_SHARE = 0.55;
export const LOCAL_HISTORY_TOKENS = 32_000;
export const CHARS_PER_TOKEN = 3.5;
// The window assumed for a model the list does not (yet) describe.
export const UNKNOWN_WINDOW = 32_000;
export const DEFAULT_LOAD_CONTEXT = 8_192;
export const EMPTY_SUMMARY = "Модель вернула пустую сводку.";

export interface ModelFacts {
  entry?: ModelEntry;
  // What a provider refused for this model during the page's life.
  adjustments?: ModelAdjustments;
  // The runtime's loaded model (its "current_model"); undefined when unknown.
  runtimeModel?: string | null;
  // The runtime's window from the settings; 0 is each model's own.
  runtimeContext?: number;
}

// A model that only embeds or ranks takes no tools; so does one whose
// provider refused them, and Codex, which runs its own tools. The user's
// answer for the model comes before its capabilities.
function takesTools(provider: ProviderId, facts: ModelFacts): boolean {
  if (provider === "codex" || facts.adjustments?.omitTools === true) return false;
  if (facts.entry?.supportsTools !== undefined) return facts.entry.supportsTools;
  const caps = facts.entry?.capabilities ?? [];
  return !(caps.length > 0 && caps.every((c) => c === "embeddings" || c === "rerank"));
}

export function modelWindow(provider: ProviderId, facts: ModelFacts): number | undefined {
  const own = provider === "kavorent" && (facts.runtimeContext ?? 0) > 0 ? facts.runtimeContext : facts.entry?.context_size;
  const sizes = [own, facts.adjustments?.contextLimit].filter((n): n is number => typeof n === "number" && Number.isFinite(n) && n > 0);
  return sizes.length > 0 ? Math.min(...sizes) : undefined;
}

export function engineModel(modelId: string | null, facts: ModelFacts = {}): EngineModel | null {
  if (!modelId) return null;
  const { provider, model: name } = splitModelId(modelId);
  const model: EngineModel = { id: modelId, provider, tools: takesTools(provider, facts) };
  const window = modelWindow(provider, facts);
  if (window !== undefined) model.contextWindow = window;
  const declared = facts.entry?.max_output;
  if (typeof declared === "number" && declared > 0) model.maxOutput = declared;
  const own = facts.entry?.max_tokens;
  if (typeof own === "number" && own > 0) model.outputLimit = own;
  // The runtime answers only with its one loaded model; an unknown state
  // leaves the load to the step itself.
  if (provider === "kavorent" && facts.runtimeModel !== undefined && facts.runtimeModel !== name) model.needsLoad = true;
  return model;
}

// The chat's character budget: 55 % of the window in tokens (at most
// 32,000 for a model on this machine) times the characters per token.
export function charBudget(model: EngineModel | null, charsPerToken = CHARS_PER_TOKEN): number {
  let tokens = (model?.contextWindow ?? UNKNOWN_WINDOW) * HISTORY_SHARE;
  if (model && providerInfo(model.provider as ProviderId)?.local) tokens = Math.min(tokens, LOCAL_HISTORY_TOKENS);
  return Math.max(MIN_CHAR_BUDGET, Math.floor(tokens * charsPerToken));
}

export interface ModelServicesSeam {
  settings: () => SettingsRecord;
  proxies: ProxyBridge;
  readKey: (provider: ProviderId) => Promise<string | null>;
  // The merged list as last read, and one provider's list read now.
  entries: () => readonly ModelEntry[];
  providerList: (provider: ProviderId) => Promise<readonly ModelEntry[]>;
  step: StepDeps;
}

function pageServices(): ModelServicesSeam {
  const services = modelServices();
  return {
    settings: readSettings,
    proxies: depsFromBridge(desktopBridge()).proxies,
    readKey: (provider) => services.keys.read(provider),
    entries: () => services.store.current().models,
    providerList: (provider) => services.lists.providerList(provider),
    step: { fetch: (...args) => fetch(...args), clock: systemClock, adjustments: new AdjustmentStore() },
  };
}

export type ChatModel = Pick<ChatEngineDeps, "model" | "loadModel" | "charBudget" | "summarize" | "autoCompact"> & {
  // Reads the chosen model's entry (from its provider's list when the
  // merged list does not hold it yet) and the runtime's loaded model
  // before a turn.
  refresh(): Promise<void>;
  // The provider request of the chosen model.
  request(signal?: AbortSignal): Promise<BaseStepRequest>;
  step: StepDeps;
};

export function chatModel(modelId: () => string | null, seam: ModelServicesSeam = pageServices()): ChatModel {
  let runtimeModel: string | null | undefined;
  // Entries read from one provider's list, for a model the merged list
  // does not hold yet.
  let listed: readonly ModelEntry[] = [];
  const runtime = () => new RuntimeHttp(providerRecord(seam.settings(), "kavorent").baseUrl, seam.step.fetch);
  const facts = (id: string): ModelFacts => {
    const { provider, model } = splitModelId(id);
    return {
      entry: seam.entries().find((e) => e.id === id) ?? listed.find((e) => e.id === id),
      adjustments: seam.step.adjustments.get(`${provider}:${model}`),
      runtimeModel: provider === "kavorent" ? runtimeModel : undefined,
      runtimeContext: seam.settings().runtime.contextLength,
    };
  };
  const model = () => {
    const id = modelId();
    return id ? engineModel(id, facts(id)) : null;
  };
  const request = async (signal?: AbortSignal): Promise<BaseStepRequest> => {
    const chosen = model();
    if (!chosen) throw new ModelError("no_model", "Модель не выбрана или не загружена");
    const { provider, model: name } = splitModelId(chosen.id);
    const settings = seam.settings();
    const endpoint = await resolveEndpoint(provider, providerRecord(settings, provider), seam.proxies);
    signal?.throwIfAborted();
    const key = providerInfo(provider).hasKey ? await seam.readKey(provider) : null;
    const maxOutput = facts(chosen.id).entry?.max_tokens;
    return { settings, provider, model: name, endpoint, key, contextSize: chosen.contextWindow, ...(maxOutput ? { maxOutput } : {}) };
  };
  return {
    model,
    step: seam.step,
    request,
    async refresh() {
      const id = modelId();
      if (!id) return;
      const { provider } = splitModelId(id);
      if (!seam.entries().some((e) => e.id === id)) {
        listed = await seam.providerList(provider).then((entries) => applyOverrides(entries, readOverrides()), () => listed);
      }
      if (provider !== "kavorent") return;
      const system = await runtime().system().catch(() => null);
      const current = system?.current_model;
      runtimeModel = typeof current === "string" && current !== "" ? current : system ? null : undefined;
    },
    loadModel: async (chosen, signal) => {
      const name = splitModelId(chosen.id).model;
      const own = seam.settings().runtime.contextLength;
      const contextSize = own > 0 ? own : (facts(chosen.id).entry?.context_size ?? DEFAULT_LOAD_CONTEXT);
      await runtime().load(name, { contextSize }, signal);
      runtimeModel = name;
    },
    charBudget: () => charBudget(model()),
    // One model call without tools; an empty summary would replace the
    // history by nothing, so it fails the compaction instead.
    summarize: async ({ prompt, maxTokens, temperature, signal }) => {
      const base = await request(signal);
      const result = await modelStep({ ...base, messages: [{ role: "user", content: prompt }], tools: [], maxOutput: maxTokens, temperature, signal }, seam.step);
      const text = result.text.trim();
      if (text === "") throw new ModelError("empty_summary", EMPTY_SUMMARY);
      return text;
    },
    autoCompact: () => true,
  };
}
