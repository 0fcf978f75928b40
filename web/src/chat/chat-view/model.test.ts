// @vitest-environment node
// The chat's model as its engine sees it: tools, window, the runtime's load
// before a turn, the history's character budget and the compaction's
// summary call, against a fake provider answering over a fake fetch.
import { describe, expect, test } from "vitest";
import { AdjustmentStore, type ModelAdjustments } from "../../models/call/adjustments";
import type { ModelEntry } from "../../models/entry";
import { defaultSettings, type SettingsRecord } from "../../settings/record";
import type { EngineModel } from "../engine";
import { charBudget, chatModel, EMPTY_SUMMARY, engineModel, type ModelFacts, type ModelServicesSeam } from "./model";

const entry = (id: string, context: number, capabilities: string[] = []): ModelEntry => ({
  id,
  name: id,
  provider: "api",
  runtime: "API",
  context_size: context,
  context_source: "provider_metadata",
  context_confirmed: true,
  context_limit_type: "window",
  capabilities,
});

describe("the engine's view of a model", () => {
  const omitTools: ModelAdjustments = { omitTools: true, contextLimit: 50_000 };
  test.each<[string, string | null, ModelFacts, Partial<EngineModel> | null]>([
    ["no choice", null, {}, null],
    ["a cloud model from the list", "api:gpt", { entry: entry("api:gpt", 128_000) }, { provider: "api", tools: true, contextWindow: 128_000 }],
    ["a model that refused tools and a window", "api:gpt", { entry: entry("api:gpt", 128_000), adjustments: omitTools }, { tools: false, contextWindow: 50_000 }],
    ["Codex runs its own tools", "codex:chatgpt", {}, { provider: "codex", tools: false }],
    ["an embedding-only model", "lmstudio:emb", { entry: entry("lmstudio:emb", 2048, ["embeddings"]) }, { tools: false }],
    ["a vision model keeps tools", "lmstudio:vl", { entry: entry("lmstudio:vl", 8192, ["vision"]) }, { tools: true }],
    ["the user's yes over embedding-only capabilities", "lmstudio:emb", { entry: { ...entry("lmstudio:emb", 2048, ["embeddings"]), supportsTools: true } }, { tools: true }],
    ["the user's no over a chat model", "api:gpt", { entry: { ...entry("api:gpt", 128_000), supportsTools: false } }, { tools: false }],
    ["a provider's refusal over the user's yes", "api:gpt", { entry: { ...entry("api:gpt", 128_000), supportsTools: true }, adjustments: omitTools }, { tools: false }],
    ["the runtime holds another model", "qwen", { entry: entry("qwen", 8192), runtimeModel: "other" }, { provider: "kavorent", needsLoad: true, contextWindow: 8192 }],
    ["the runtime holds none", "qwen", { runtimeModel: null }, { needsLoad: true }],
    ["the runtime holds this one", "qwen", { runtimeModel: "qwen" }, { needsLoad: undefined }],
    ["the runtime did not answer", "qwen", { runtimeModel: undefined }, { needsLoad: undefined }],
    ["the runtime's own window from the settings", "qwen", { entry: entry("qwen", 8192), runtimeContext: 16_384 }, { contextWindow: 16_384 }],
    ["an unknown window", "api:new", {}, { contextWindow: undefined }],
    ["the declared maximum output and the user's own limit", "api:gpt", { entry: { ...entry("api:gpt", 128_000), max_output: 16_384, max_tokens: 4_000 } }, { maxOutput: 16_384, outputLimit: 4_000 }],
    ["neither limit", "api:gpt", { entry: entry("api:gpt", 128_000) }, { maxOutput: undefined, outputLimit: undefined }],
  ])("%s", (_name, id, facts, expected) => {
    const model = engineModel(id, facts);
    if (expected === null) return expect(model).toBeNull();
    // A field expected undefined must be absent.
    const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, (model as unknown as Record<string, unknown>)[k]]));
    expect(picked).toEqual(expected);
  });
});

describe("the history's character budget", () => {
  const model = (provider: string, contextWindow?: number): EngineModel => ({ id: "m", provider, tools: true, contextWindow });
  test.each<[string, EngineModel | null, number | undefined, number]>([
    ["no model: the assumed window", null, undefined, 61_600],
    ["a cloud window: 55 % in tokens, 3.5 characters each", model("api", 128_000), undefined, 246_400],
    ["a local window: at most 32,000 tokens", model("lmstudio", 128_000), undefined, 112_000],
    ["a local window below the cap", model("ollama", 8192), undefined, 15_769],
    ["a tiny window: at least 3,000", model("api", 1000), undefined, 3000],
    ["a measured ratio", model("api", 10_000), 2, 11_000],
  ])("%s", (_name, chosen, ratio, expected) => {
    expect(charBudget(chosen, ratio)).toBe(expected);
  });
});

// A fake provider and runtime: every request is recorded; chat answers are
// the SSE text of `replies`, taken in order.
function fakeSeam(options: { modelId: string; entries?: ModelEntry[]; system?: unknown; replies?: string[]; settings?: (s: SettingsRecord) => void }) {
  const settings = defaultSettings();
  settings.runtime.baseUrl = "http://runtime.test";
  settings.modelProviders = { lmstudio: { enabled: true, baseUrl: "http://lm.test" }, api: { enabled: true, baseUrl: "http://api.test/v1" } };
  settings.capabilities.networkAccess = true;
  options.settings?.(settings);
  const sent: { url: string; body: Record<string, unknown> | null; auth: string | null }[] = [];
  const replies = [...(options.replies ?? [])];
  const keysRead: string[] = [];
  const fetcher = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const headers = new Headers(init?.headers);
    sent.push({ url, body: init?.body ? JSON.parse(String(init.body)) : null, auth: headers.get("Authorization") });
    if (url.endsWith("/api/system")) {
      return options.system === undefined ? Promise.reject(new TypeError("connection refused")) : new Response(JSON.stringify(options.system));
    }
    if (url.includes("/load")) return new Response(JSON.stringify({ status: "loaded", context_size: 8192 }));
    const text = replies.shift() ?? "";
    const events = [{ choices: [{ index: 0, delta: { content: text }, finish_reason: null }] }, { choices: [{ index: 0, delta: {}, finish_reason: "stop" }] }];
    return new Response(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join("") + "data: [DONE]\n\n", { headers: { "Content-Type": "text/event-stream" } });
  };
  const lists: string[] = [];
  const seam: ModelServicesSeam = {
    settings: () => settings,
    proxies: { relayProxyUrl: async (u) => u, gigaProxyUrl: async (u) => u ?? "" },
    readKey: async (provider) => {
      keysRead.push(provider);
      return "sk-test";
    },
    entries: () => [],
    providerList: async (provider) => {
      lists.push(provider);
      return (options.entries ?? []).filter((e) => e.id.startsWith(`${provider}:`) || (provider === "kavorent" && !e.id.includes(":")));
    },
    step: { fetch: fetcher as typeof fetch, clock: { now: () => 0, sleep: async () => undefined }, adjustments: new AdjustmentStore() },
  };
  return { chosen: chatModel(() => options.modelId, seam), sent, keysRead, settings, lists };
}

describe("the chosen model before and during a turn", () => {
  test("a runtime model that is not loaded is loaded with its own window, then counts as loaded", async () => {
    const { chosen, sent, lists } = fakeSeam({ modelId: "qwen", entries: [entry("qwen", 4096), entry("lmstudio:m", 2048)], system: { current_model: "other" } });
    expect(chosen.model()!.needsLoad).toBeUndefined();
    await chosen.refresh();
    // Only the chosen model's provider is asked for its list.
    expect(lists).toEqual(["kavorent"]);
    const model = chosen.model()!;
    expect([model.needsLoad, model.contextWindow]).toEqual([true, 4096]);
    await chosen.loadModel!(model, new AbortController().signal);
    expect(sent.at(-1)).toMatchObject({ url: "http://runtime.test/api/models/qwen/load", body: { gpu_layers: -1, context_size: 4096 } });
    expect(chosen.model()!.needsLoad).toBeUndefined();
  });

  test("the runtime's window from the settings is the one it loads with", async () => {
    const { chosen, sent } = fakeSeam({ modelId: "qwen", entries: [entry("qwen", 4096)], system: {}, settings: (s) => (s.runtime.contextLength = 16_384) });
    await chosen.refresh();
    await chosen.loadModel!(chosen.model()!, new AbortController().signal);
    expect(sent.at(-1)!.body).toMatchObject({ context_size: 16_384 });
  });

  test("a runtime that does not answer leaves the load to the step", async () => {
    const { chosen } = fakeSeam({ modelId: "qwen" });
    await chosen.refresh();
    expect(chosen.model()!.needsLoad).toBeUndefined();
  });

  test.each<[string, string, string | null, string[]]>([
    ["a cloud provider with a key", "api:gpt", "http://api.test/v1", ["api"]],
    ["a local server without one", "lmstudio:m", "http://lm.test", []],
  ])("the provider request: %s", async (_name, modelId, base, keys) => {
    const { chosen, keysRead } = fakeSeam({ modelId, entries: [entry(modelId, 32_768)] });
    await chosen.refresh();
    const request = await chosen.request();
    expect([request.endpoint.base, request.contextSize, keysRead]).toEqual([base, 32_768, keys]);
  });

  test("the request asks for the entry's output limit only when the user set one", async () => {
    const limited = fakeSeam({ modelId: "api:gpt", entries: [{ ...entry("api:gpt", 32_768), max_output: 4096, max_tokens: 4096 }] });
    await limited.chosen.refresh();
    expect((await limited.chosen.request()).maxOutput).toBe(4096);
    const reported = fakeSeam({ modelId: "api:gpt", entries: [{ ...entry("api:gpt", 32_768), max_output: 4096 }] });
    await reported.chosen.refresh();
    expect(await reported.chosen.request()).not.toHaveProperty("maxOutput");
  });

  test("a provider without an address fails the request with the settings' text", async () => {
    const { chosen } = fakeSeam({ modelId: "timeweb:m" });
    await expect(chosen.request()).rejects.toThrow("Base URL не задан.");
  });

  test("the summary is one call without tools at the asked limit and temperature", async () => {
    const { chosen, sent } = fakeSeam({ modelId: "lmstudio:m", entries: [entry("lmstudio:m", 16_384)], replies: ["  Краткое содержание.  "] });
    await chosen.refresh();
    const text = await chosen.summarize!({ prompt: "ДИАЛОГ", maxTokens: 4096, temperature: 0.2, signal: new AbortController().signal });
    expect(text).toBe("Краткое содержание.");
    const body = sent.at(-1)!.body!;
    expect([body.messages, body.temperature, body.max_tokens, body.tools]).toEqual([[{ role: "user", content: "ДИАЛОГ" }], 0.2, 4096, undefined]);
  });

  test("an empty summary fails the compaction instead of replacing the history with nothing", async () => {
    const { chosen } = fakeSeam({ modelId: "lmstudio:m", replies: ["   "] });
    await expect(chosen.summarize!({ prompt: "ДИАЛОГ", maxTokens: 256, temperature: 0.2, signal: new AbortController().signal })).rejects.toThrow(EMPTY_SUMMARY);
  });
});
