import { beforeEach, describe, expect, test, vi } from "vitest";
import { defaultSettings, type SettingsRecord } from "../settings/record";
import { admitAuxiliary } from "./auxiliary";
import type { Clock } from "./clock";
import { chatCompletionsUrl, checkedBase, CODEX_NOT_IN_CHAT_TEXT, modelsUrl, resolveEndpoint, responsesUrl } from "./endpoints";
import { mergeOrder, type ModelEntry } from "./entry";
import { KernelError, kernelRequest } from "./kernel-request";
import { ProviderKeys, type SecretStore } from "./keys";
import { ModelLists, maskSecrets, type FlowHttp } from "./lists";
import { providerRecord, providerUsable, splitModelId, type ProviderId } from "./providers";
import { localModelsDetail } from "./setup-source";
import { cloudContext, defaultOutputBudget, growOffer, guardBanner } from "./sizes";
import { findEntry, isVisible, readVisibility, VISIBILITY_EVENT, writeVisibility } from "./visibility";

const proxies = {
  relayProxyUrl: async () => "http://127.0.0.1:40111/0123456789abcdef/v1",
  gigaProxyUrl: async (_u: string | null, scope: string | null) => `http://127.0.0.1:40222/${scope}/v1`,
};

function settingsWith(providers: Record<string, unknown>, cloud = true, localOnly = false): SettingsRecord {
  const s = defaultSettings();
  s.capabilities.networkAccess = cloud;
  s.privacy.localStorageOnly = localOnly;
  s.modelProviders = providers as SettingsRecord["modelProviders"];
  return s;
}

describe("endpoints", () => {
  test.each([
    ["https://api.example.com", "https://api.example.com/v1/models", "https://api.example.com/v1/chat/completions", "https://api.example.com/v1/responses"],
    ["https://api.example.com/v1/", "https://api.example.com/v1/models", "https://api.example.com/v1/chat/completions", "https://api.example.com/v1/responses"],
    ["https://h.example/api/v4", "https://h.example/api/v4/models", "https://h.example/api/v4/chat/completions", "https://h.example/api/v4/responses"],
    ["http://127.0.0.1:9/openai", "http://127.0.0.1:9/openai/v1/models", "http://127.0.0.1:9/openai/v1/chat/completions", "http://127.0.0.1:9/openai/v1/responses"],
  ])("%s", (base, models, chat, responses) => {
    expect([modelsUrl(base), chatCompletionsUrl(base), responsesUrl(base)]).toEqual([models, chat, responses]);
  });

  test.each(["https://user:pw@api.example.com", "https://api.example.com/v1?key=1", "https://api.example.com/v1#x", "ftp://x", "not a url"])(
    "refuses the base %s",
    (base) => expect(() => checkedBase(base)).toThrow(/Base URL/),
  );

  test.each<[ProviderId, Record<string, unknown>, string, Record<string, string>]>([
    ["reziv", { baseUrl: "https://reziv.example/v1" }, "http://127.0.0.1:40111/0123456789abcdef/v1", {}],
    ["timeweb", { baseUrl: "https://gw.timeweb.example/v1" }, "http://127.0.0.1:40111/0123456789abcdef/v1", {}],
    ["timeweb", { baseUrl: "https://x.example/api/v1/cloud-ai/agents/abc-123/v1" }, "https://x.example/api/v1/cloud-ai/agents/abc-123/v1", {}],
    ["timeweb", { baseUrl: "https://agent.timeweb.cloud/whatever" }, "https://agent.timeweb.cloud/whatever", {}],
    ["gigachat", {}, "http://127.0.0.1:40222/GIGACHAT_API_PERS/v1", { "X-Zendrik-Budgeted": "1" }],
    ["gigachat", { scope: "GIGACHAT_API_B2B" }, "http://127.0.0.1:40222/GIGACHAT_API_B2B/v1", { "X-Zendrik-Budgeted": "1" }],
    ["api", { baseUrl: "https://api.example.com/v1/" }, "https://api.example.com/v1", {}],
  ])("%s %j goes to %s", async (id, stored, base, headers) => {
    const record = providerRecord(settingsWith({ [id]: stored }), id);
    const endpoint = await resolveEndpoint(id, record, proxies);
    expect([endpoint.base, endpoint.headers]).toEqual([base, headers]);
  });
});

test("a Codex model has no endpoint for a model step: a chat that still names one is told so", async () => {
  const record = providerRecord(settingsWith({ codex: { enabled: true } }), "codex");
  await expect(resolveEndpoint("codex", record, proxies)).rejects.toMatchObject({ code: "codex_not_in_chat", message: CODEX_NOT_IN_CHAT_TEXT });
});

describe("providers", () => {
  test.each<[string, boolean, boolean, ProviderId, Record<string, unknown>, boolean]>([
    ["ollama is on by default", true, false, "ollama", {}, true],
    ["lm studio is on by default", false, false, "lmstudio", {}, true],
    ["cloud is off by default", true, false, "api", {}, false],
    ["an enabled cloud provider with network on", true, false, "api", { api: { enabled: true } }, true],
    ["network off disables cloud", false, false, "api", { api: { enabled: true } }, false],
    ["local-only storage disables cloud", true, true, "reziv", { reziv: { enabled: true } }, false],
    ["local-only storage disables codex", true, true, "codex", { codex: { enabled: true } }, false],
    ["local-only storage leaves local servers", false, true, "ollama", {}, true],
  ])("%s", (_name, cloud, localOnly, id, providers, usable) => {
    expect(providerUsable(settingsWith(providers, cloud, localOnly), id)).toBe(usable);
  });

  test.each([
    ["qwen3:8b", "kavorent", "qwen3:8b"],
    ["ollama:qwen3:8b", "ollama", "qwen3:8b"],
    ["gigachat:GigaChat-2-Max", "gigachat", "GigaChat-2-Max"],
  ])("model id %s", (id, provider, model) => expect(splitModelId(id)).toEqual({ provider, model }));
});

describe("visibility", () => {
  const giga = "http://127.0.0.1:40222/GIGACHAT_API_PERS/v1";
  test.each<[string, Record<string, { enabled: string[] }>, ProviderId, string, string | undefined, boolean]>([
    ["exact entry", { '["api","https://a.example/v1"]': { enabled: ["m"] } }, "api", "https://a.example/v1/", undefined, true],
    ["other base", { '["api","https://a.example/v1"]': { enabled: ["m"] } }, "api", "https://b.example/v1", undefined, false],
    ["default scope entry matches no scope", { [`["gigachat","${giga}","GIGACHAT_API_PERS"]`]: { enabled: [] } }, "gigachat", giga, undefined, true],
    ["other scope does not match", { '["gigachat","http://127.0.0.1:1/GIGACHAT_API_B2B/v1","GIGACHAT_API_B2B"]': { enabled: [] } }, "gigachat", "http://127.0.0.1:2/GIGACHAT_API_B2B/v1", "GIGACHAT_API_PERS", false],
    ["gigachat proxy on another port", { '["gigachat","http://127.0.0.1:1111/GIGACHAT_API_PERS/v1","GIGACHAT_API_PERS"]': { enabled: [] } }, "gigachat", giga, "GIGACHAT_API_PERS", true],
    ["relay path on another port", { '["reziv","http://127.0.0.1:1111/0123456789abcdef/v1"]': { enabled: [] } }, "reziv", "http://127.0.0.1:2222/0123456789abcdef/v1", undefined, true],
    ["another relay path", { '["reziv","http://127.0.0.1:1111/0123456789abcdef/v1"]': { enabled: [] } }, "reziv", "http://127.0.0.1:1111/fedcba9876543210/v1", undefined, false],
    ["a non-proxy port is a different catalogue", { '["api","http://127.0.0.1:1111/v1"]': { enabled: [] } }, "api", "http://127.0.0.1:2222/v1", undefined, false],
  ])("%s", (_name, record, provider, base, scope, found) => {
    expect(findEntry(record, provider, base, scope) !== undefined).toBe(found);
  });

  test("hiding a model writes the record, replaces the older port's entry and raises the event", () => {
    const heard = vi.fn();
    window.addEventListener(VISIBILITY_EVENT, heard);
    localStorage.clear();
    writeVisibility(localStorage, "u@x", "reziv", "http://127.0.0.1:1111/0123456789abcdef/v1", undefined, ["a"]);
    writeVisibility(localStorage, "u@x", "reziv", "http://127.0.0.1:2222/0123456789abcdef/v1", undefined, ["b"]);
    const record = readVisibility(localStorage, "u@x");
    expect(Object.keys(record)).toEqual(['["reziv","http://127.0.0.1:2222/0123456789abcdef/v1"]']);
    expect(localStorage.getItem("zendrik-desktop.model-visibility.v1:u%40x")).not.toBeNull();
    expect(isVisible(record, "reziv", "http://127.0.0.1:3333/0123456789abcdef/v1", undefined, "reziv:a")).toBe(false);
    expect(isVisible(record, "ollama", "http://localhost:11434", undefined, "ollama:a")).toBe(true);
    expect(heard).toHaveBeenCalledTimes(2);
    expect((heard.mock.calls[0][0] as CustomEvent).detail).toEqual({ account: "u@x" });
  });
});

describe("context window and output budget", () => {
  test.each<[string, ProviderId, Record<string, unknown>, number, string, string, number | undefined]>([
    ["top provider first", "api", { id: "m", top_provider: { context_length: 200000 }, context_length: 1 }, 200000, "provider_metadata", "window", undefined],
    ["context_window", "api", { id: "m", context_window: 64000 }, 64000, "provider_metadata", "window", undefined],
    ["nested limits", "reziv", { id: "m", limits: { context_length: 9000 } }, 9000, "provider_metadata", "window", undefined],
    ["input limit", "api", { id: "m", max_input_tokens: 100000, max_output_tokens: 8000 }, 100000, "provider_metadata", "input", 8000],
    ["gigachat 2 documented", "gigachat", { id: "GigaChat-2-Max" }, 131072, "provider_documentation", "window", undefined],
    ["older gigachat", "gigachat", { id: "GigaChat-Pro" }, 32768, "provider_documentation", "window", undefined],
    ["timeweb fallback", "timeweb", { id: "m" }, 131072, "fallback", "window", undefined],
    ["other fallback", "api", { id: "m" }, 32768, "fallback", "window", undefined],
    ["params_info output", "api", { id: "m", context_length: 1000, params_info: { max_tokens: { max: 500 } } }, 1000, "provider_metadata", "window", 500],
  ])("%s", (_name, provider, entry, size, source, limitType, maxOutput) => {
    const info = cloudContext(provider, entry);
    expect([info.size, info.source, info.limitType, info.maxOutput]).toEqual([size, source, limitType, maxOutput]);
  });

  test.each<[ProviderId, number, number | undefined, number]>([
    ["ollama", 4096, undefined, 1024],
    ["ollama", 512, undefined, 256],
    ["kavorent", 131072, undefined, 8192],
    ["gigachat", 131072, undefined, 8192],
    ["api", 131072, undefined, 32768],
    ["api", 400000, undefined, 32768],
    ["api", 131072, 4000, 4000],
    ["api", 131072, 100, 256],
    ["reziv", 512, undefined, 256],
  ])("%s window %d declared %s → %d", (provider, window, declared, budget) => {
    expect(defaultOutputBudget(provider, window, declared)).toBe(budget);
  });
});

describe("context guard", () => {
  test.each([
    [3999, "block", "Окно модели не вместит ответ"],
    [4000, "warn", "Окно модели — 4000 токенов"],
    [7999, "warn", "Окно модели — 7999 токенов"],
    [8000, null, null],
  ])("%d tokens", (window, level, title) => {
    const banner = guardBanner(window, "qwen");
    expect(banner?.level ?? null).toBe(level);
    expect(banner?.title ?? null).toBe(title);
  });

  test("a warn banner names the model's own larger window", () => {
    expect(guardBanner(6000, null, 32768)?.text).toBe(
      "Эта модель работает с окном в 6000 токенов. Инструменты и длинные ответы будут даваться ей тяжело, а сжатие истории начнётся быстро. Сама модель заявляет 32768 — поднимите «Окно контекста» в настройках runtime, если позволяет память.",
    );
  });

  const GB = 1024 ** 3;
  test.each([
    ["needed rounds up to 4k steps", 9000, 131072, 16 * GB, 4 * GB, 12288, "Увеличить до 12k"],
    ["bounded by the stated window", 50000, 32768, 64 * GB, 4 * GB, 32768, "Увеличить до 32k"],
    ["bounded by memory", 200000, 262144, 5 * GB, 4 * GB, 12288, "Увеличить до 12k"],
    ["small needs still ask 4k", 10, 131072, 16 * GB, 4 * GB, 4096, "Увеличить до 4k"],
  ])("%s", (_name, needed, stated, free, model, tokens, label) => {
    expect(growOffer(needed, stated, free, model)).toEqual({ tokens, label });
  });

  test("without memory nothing is offered and the banner says why", () => {
    expect(growOffer(9000, 131072, 4 * GB, 5 * GB)).toEqual({
      tokens: 0,
      label: null,
      shortage: "памяти не хватает. Увеличить нельзя: модель занимает 5.0 ГБ, свободно 4.0 ГБ.",
    });
  });
});

describe("merged order", () => {
  const entry = (id: string, provider: ProviderId, name = id): ModelEntry => ({
    id,
    name,
    provider,
    runtime: provider,
    context_size: 4096,
    context_source: "fallback",
    context_confirmed: false,
    context_limit_type: "window",
    capabilities: [],
  });
  test("providers keep their first appearance, names sort by last segment with numbers by value", () => {
    const sorted = mergeOrder([
      entry("ollama:qwen10", "ollama", "qwen10"),
      entry("api:b", "api", "org/Model-2"),
      entry("ollama:qwen9", "ollama", "qwen9"),
      entry("api:a", "api", "zzz/model-10"),
      entry("api:c", "api", "aaa/model-2"),
      entry("ollama:Alpha", "ollama", "Alpha"),
    ]);
    expect(sorted.map((e) => e.id)).toEqual(["ollama:Alpha", "ollama:qwen9", "ollama:qwen10", "api:b", "api:c", "api:a"]);
  });

  test.each([
    [["a"], "Модели из a"],
    [["a", "b"], "Модели из a и b"],
    [["a", "b", "c", "d"], "Модели из a, b и ещё 2"],
  ])("setup detail for %j", (names, text) => {
    expect(localModelsDetail(names.map((n) => entry(n, "ollama", n)))).toBe(text);
  });
});

class FakeClock implements Clock {
  t = 0;
  now = () => this.t;
  sleep = async (ms: number) => {
    this.t += ms;
  };
}

function fakeStore(values: Record<string, string> = {}): SecretStore & { reads: number; values: Record<string, string> } {
  const store = {
    values,
    reads: 0,
    getSecret: async (key: string) => {
      store.reads += 1;
      return store.values[key] ?? null;
    },
    setSecret: async (key: string, value: string) => {
      store.values[key] = value;
      return true;
    },
    deleteSecret: async (key: string) => {
      delete store.values[key];
      return true;
    },
    legacySecrets: async (keys: string[]) => keys.filter((k) => k === "modelProviders.api.apiKey" || k === "integrations.github.token"),
    deleteLegacySecrets: async (keys: string[]) => keys.length,
  };
  return store;
}

describe("keys", () => {
  test("a read key is cached for a minute; clearing reads it again", async () => {
    const clock = new FakeClock();
    const store = fakeStore({ "modelProviders.api.apiKey": "sk-one" });
    const keys = new ProviderKeys(store, clock);
    expect(await keys.read("api")).toBe("sk-one");
    store.values["modelProviders.api.apiKey"] = "sk-two";
    clock.t = 59_999;
    expect(await keys.read("api")).toBe("sk-one");
    clock.t = 60_000;
    expect(await keys.read("api")).toBe("sk-two");
    store.values["modelProviders.api.apiKey"] = "sk-three";
    keys.clear();
    expect(await keys.read("api")).toBe("sk-three");
  });

  test("legacy keys are asked for by name and removed", async () => {
    const keys = new ProviderKeys(fakeStore());
    expect(keys.legacyKeyNames()).toEqual([
      "modelProviders.gigachat.apiKey",
      "modelProviders.api.apiKey",
      "modelProviders.reziv.apiKey",
      "modelProviders.timeweb.apiKey",
      "integrations.github.token",
    ]);
    expect(await keys.removeLegacy()).toBe(2);
  });
});

describe("kernel requests and admission", () => {
  test("Kernel: <code> becomes a coded error; other failures stay plain", async () => {
    await expect(kernelRequest(() => Promise.reject("Kernel: not_found"), {})).rejects.toMatchObject({ code: "not_found" });
    const plain = await kernelRequest(() => Promise.reject(new Error("Command x not found")), {}).catch((e) => e);
    expect(plain).not.toBeInstanceOf(KernelError);
  });

  test.each([
    ["admitted", async () => ({ admitted: true }), "admitted"],
    ["unavailable kernel", async () => Promise.reject("Kernel: not_attached"), "unaccounted"],
    ["host without the command", async () => Promise.reject("Command agent_kernel_request not found"), "unaccounted"],
  ])("%s", async (_name, invoke, outcome) => {
    expect(await admitAuxiliary(invoke, "catalog", 1)).toBe(outcome);
  });

  test.each([
    ["refusal answer", async () => ({ admitted: false, code: "budget_exhausted", message: "Лимит запросов исчерпан." }), "Лимит запросов исчерпан."],
    ["refusal error", async () => Promise.reject("Kernel: auxiliary_budget"), "Запрос отклонён ядром агента: auxiliary_budget."],
  ])("%s stops the request", async (_name, invoke, text) => {
    await expect(admitAuxiliary(invoke, "probe", 1)).rejects.toThrow(text);
  });

  test("the payload names the discovery scope and an aux reservation", async () => {
    const invoke = vi.fn(async () => ({ admitted: true }));
    await admitAuxiliary(invoke, "catalog", 4, () => "u-1");
    expect(invoke).toHaveBeenCalledWith({
      command: "BeginAuxiliary",
      scope: { accountId: "device-provider-discovery", workspaceId: "background" },
      reservationId: "aux:u-1",
      category: "catalog",
      httpAllowance: 4,
    });
  });
});

describe("lists and checks", () => {
  let settings: SettingsRecord;
  let flow: ReturnType<typeof vi.fn>;
  let kernel: ReturnType<typeof vi.fn>;
  let store: ReturnType<typeof fakeStore>;
  let page: ReturnType<typeof vi.fn>;

  function lists(): ModelLists {
    return new ModelLists({
      settings: () => settings,
      keys: new ProviderKeys(store, new FakeClock()),
      proxies,
      flowHttp: flow as unknown as FlowHttp,
      pageFetch: page as unknown as typeof fetch,
      kernel,
      clock: new FakeClock(),
    });
  }

  beforeEach(() => {
    settings = settingsWith({ api: { enabled: true, baseUrl: "https://api.example.com/v1" }, gigachat: { enabled: true }, timeweb: { enabled: true, baseUrl: "https://gw.example/v1" } });
    store = fakeStore({ "modelProviders.api.apiKey": "sk-secretvalue1", "modelProviders.gigachat.apiKey": "giga-key", "modelProviders.timeweb.apiKey": "eyJhbGciOi.eyJzdWIi.c2ln" });
    flow = vi.fn(async () => ({ status: 200, body: JSON.stringify({ data: [{ id: "m-2" }, { id: "m-10" }] }) }));
    kernel = vi.fn(async () => ({ admitted: true }));
    page = vi.fn(async (url: string) => {
      if (url.endsWith("/api/tags")) return new Response(JSON.stringify({ models: [{ name: "qwen3:8b", size: 5e9, details: { context_length: 40960 } }] }));
      if (url.endsWith("/api/v0/models")) {
        return new Response(JSON.stringify({ data: [{ id: "emb", type: "embeddings" }, { id: "vis", type: "vlm", max_context_length: 8192 }] }));
      }
      throw new TypeError("Failed to fetch");
    });
  });

  test("cloud lists go through the native request with the bearer key, the budget header for GigaChat, after admission", async () => {
    const merged = await lists().merged();
    expect(merged.map((m) => m.id)).toEqual(["lmstudio:vis", "ollama:qwen3:8b", "gigachat:m-2", "gigachat:m-10", "api:m-2", "api:m-10", "timeweb:m-2", "timeweb:m-10"]);
    expect(merged.find((m) => m.id === "lmstudio:vis")?.capabilities).toEqual(["vision"]);
    const byUrl = Object.fromEntries(flow.mock.calls.map(([r]) => [r.url, r]));
    expect(byUrl["https://api.example.com/v1/models"]).toMatchObject({
      method: "GET",
      timeoutSecs: 30,
      followRedirects: false,
      headers: { Accept: "application/json", Authorization: "Bearer sk-secretvalue1" },
    });
    expect(byUrl["http://127.0.0.1:40222/GIGACHAT_API_PERS/v1/models"].headers["X-Zendrik-Budgeted"]).toBe("1");
    expect(kernel.mock.calls.map(([p]) => p.httpAllowance).sort()).toEqual([1, 1, 4]);
  });

  test.each<[string, boolean, boolean]>([
    ["network off", false, false],
    ["local-only storage", true, true],
  ])("with %s no cloud catalogue is asked and none listed", async (_name, cloud, localOnly) => {
    settings = settingsWith(settings.modelProviders, cloud, localOnly);
    const merged = await lists().merged();
    expect(merged.every((m) => ["ollama", "lmstudio"].includes(m.provider))).toBe(true);
    expect(flow).not.toHaveBeenCalled();
    expect(kernel).not.toHaveBeenCalled();
    expect((await lists().check("api")).text).toBe(
      "Облачные модели скрыты: включено «Только на этом устройстве» или выключены облачные модели.",
    );
  });

  test.each<[string, ProviderId, () => void, string]>([
    ["counted models", "api", () => {}, "Подключено, моделей: 2"],
    ["empty catalogue", "api", () => flow.mockResolvedValue({ status: 200, body: '{"data":[]}' }), "Подключено, модели не найдены."],
    ["disabled provider", "reziv", () => {}, "Провайдер выключен."],
    ["no key", "api", () => delete store.values["modelProviders.api.apiKey"], "API key не сохранен."],
    ["error with echoed key is masked", "api", () => flow.mockResolvedValue({ status: 401, body: '{"error":{"message":"bad key sk-secretvalue1"}}' }), "API: bad key [ключ скрыт]"],
    ["error without a message", "api", () => flow.mockResolvedValue({ status: 502, body: "" }), "api /models: 502"],
    ["agent token used for the gateway gets the hint", "timeweb", () => flow.mockResolvedValue({ status: 401, body: '{"message":"unauthorized"}' }), "Timeweb: unauthorized Похоже, сохранён токен AI-агента Timeweb."],
    ["kernel refusal", "api", () => kernel.mockResolvedValue({ admitted: false, code: "aux_limit", message: "Фоновые запросы исчерпаны." }), "Фоновые запросы исчерпаны."],
    ["runtime not answering", "kavorent", () => {}, "Runtime не отвечает."],
  ])("check: %s", async (_name, provider, arrange, text) => {
    arrange();
    const result = await lists().check(provider);
    expect(result.text.startsWith(text)).toBe(true);
    expect(result.text).not.toContain("sk-secretvalue1");
  });

  test("a refused admission sends no request", async () => {
    kernel.mockResolvedValue({ admitted: false, code: "aux_limit", message: "нет" });
    await lists().check("api");
    expect(flow).not.toHaveBeenCalled();
  });

  test("a Timeweb agent URL lists one model without any request", async () => {
    settings = settingsWith({ timeweb: { enabled: true, baseUrl: "https://agent.timeweb.cloud/api/v1/cloud-ai/agents/x1/v1" } });
    const result = await lists().check("timeweb");
    expect(result.models.map((m) => [m.id, m.name, m.context_size])).toEqual([["timeweb:agent", "Timeweb AI-агент", 32000]]);
    expect(flow).not.toHaveBeenCalled();
  });

  test("masking covers bearer values and key shapes", () => {
    expect(maskSecrets("Authorization: Bearer abc.def sent sk-abcdefgh12 and mine", "mine")).toBe(
      "Authorization: Bearer [скрыто] sent [ключ скрыт] and [ключ скрыт]",
    );
  });
});

describe("list store", () => {
  test("refreshes every 5 s only while a view holds a subscription", async () => {
    const intervals: { fn: () => void; ms: number; live: boolean }[] = [];
    const timers = {
      setInterval: (fn: () => void, ms: number) => {
        const handle = { fn, ms, live: true };
        intervals.push(handle);
        return handle;
      },
      clearInterval: (handle: unknown) => {
        (handle as { live: boolean }).live = false;
      },
    };
    let loads = 0;
    const { ModelListStore } = await import("./list-store");
    const store = new ModelListStore(async () => ({ models: [], runtimeStatus: "connected" as const, n: ++loads }), timers);
    expect(loads).toBe(0);
    const first = store.subscribe(() => {});
    const second = store.subscribe(() => {});
    await store.refresh();
    expect(intervals.map((i) => i.ms)).toEqual([5000]);
    intervals[0].fn();
    await store.refresh();
    expect(loads).toBeGreaterThanOrEqual(2);
    first();
    expect(intervals[0].live).toBe(true);
    second();
    expect(intervals[0].live).toBe(false);
    expect(store.current()).toMatchObject({ loaded: true, runtimeStatus: "connected" });
  });
});

describe("load progress and reasoning choices", async () => {
  const { phaseProgress, recordPhase, readPhaseStats } = await import("./progress");
  const { effortChoices } = await import("./reasoning");

  test("only loads of 300 ms and prompts of 64 tokens are remembered", () => {
    localStorage.clear();
    recordPhase(localStorage, "ollama:q", { loadMs: 299, promptTokens: 63, promptMs: 100 });
    expect(readPhaseStats(localStorage, "ollama:q")).toEqual({});
    recordPhase(localStorage, "ollama:q", { loadMs: 4000, promptTokens: 640, promptMs: 2000 });
    expect(readPhaseStats(localStorage, "ollama:q")).toEqual({ loadMs: 4000, promptTokensPerSecond: 320 });
  });

  test.each([
    ["loading under way", { loadMs: 4000, promptTokensPerSecond: 100 }, true, 1000, 0, { stage: "loading", percent: 25 }],
    ["loading capped at 99", { loadMs: 4000 }, true, 3999.9, 0, { stage: "loading", percent: 99 }],
    ["a short load is not shown", { loadMs: 1000 }, true, 500, 0, { stage: "loading", percent: null }],
    ["prompt after the remembered load", { loadMs: 2000, promptTokensPerSecond: 100 }, true, 3000, 400, { stage: "prompt", percent: 25 }],
    ["prompt without a load", { promptTokensPerSecond: 100 }, false, 2000, 400, { stage: "prompt", percent: 50 }],
    ["a short prompt is not shown", { promptTokensPerSecond: 1000 }, false, 200, 400, { stage: "prompt", percent: null }],
    ["nothing known", {}, false, 200, 400, { stage: "prompt", percent: null }],
  ])("%s", (_name, stats, needsLoad, elapsed, tokens, progress) => {
    expect(phaseProgress(stats, needsLoad, tokens, elapsed)).toEqual(progress);
  });

  test("reasoning choices add what the model declares, in order", () => {
    expect(effortChoices().map((c) => c.label)).toEqual(["Выкл", "Низкое", "Среднее", "Высокое"]);
    expect(effortChoices(["max", "minimal"]).map((c) => c.value)).toEqual(["off", "minimal", "low", "medium", "high", "max"]);
  });
});
