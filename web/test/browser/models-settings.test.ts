// "Настройки → Модели" against the fake shell: provider cards, keys in the
// secure store for the account, connection checks and their texts, visible
// models, the providers' models following the list store, old keys, and no
// cloud request while cloud models are off.
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const ACCOUNT = "u-models";
const CATALOGUE = JSON.stringify({ data: [{ id: "model-a", context_length: 65536 }, { id: "model-b" }] });

interface Seed {
  cloud: boolean;
  localOnly?: boolean;
  providers?: Record<string, unknown>;
  language?: "ru" | "en";
}

// What LM Studio answers on this machine; `hits` gets every URL asked.
const LM_STUDIO = "http://localhost:1234";
const LM_MODELS = { data: [{ id: "llava-7b", type: "vlm", state: "loaded", max_context_length: 4096 }, { id: "qwen-coder", type: "llm", max_context_length: 32768 }] };

interface Options {
  clock?: boolean;
  hits?: string[];
}

async function openModels(seed: Seed, handlers: Record<string, Handler> = {}, options: Options = {}): Promise<FakePage> {
  const p = await harness.open("", {
    clock: options.clock,
    state: { step: "workspace", user: { id: ACCOUNT, email: "m@example.com" } },
    handlers: {
      desktop_settings_get: () => ({}),
      agent_kernel_request: () => ({ admitted: true }),
      secure_store_legacy_list: () => [],
      relay_proxy_url: () => "http://127.0.0.1:45001/0123456789abcdef/v1",
      giga_proxy_url: (args) => `http://127.0.0.1:45002/${String(args.scope)}/v1`,
      flow_http_request: () => ({ status: 200, body: CATALOGUE, headers: {}, truncated: false }),
      ...handlers,
    },
    beforeLoad: async (page) => {
      await page.route(/^http:\/\/localhost:(8100|1234|11434)\//, (route: Route) => {
        const url = route.request().url();
        options.hits?.push(url);
        const headers = { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" };
        const body = url === `${LM_STUDIO}/api/v0/models` ? LM_MODELS : undefined;
        return route.fulfill(body === undefined ? { status: 500, headers, body: "{}" } : { status: 200, headers, body: JSON.stringify(body) });
      });
      await page.addInitScript(
        ([s, account]) => {
          if (sessionStorage.getItem("models.seeded") !== null) return;
          sessionStorage.setItem("models.seeded", "1");
          localStorage.setItem(
            "zendrik_desktop_settings_v1",
            JSON.stringify({
              version: 4,
              general: { language: s.language ?? "ru" },
              capabilities: { networkAccess: s.cloud, chatMemory: true, artifacts: true, objects: true },
              privacy: { localStorageOnly: s.localOnly ?? false },
            }),
          );
          localStorage.setItem(`zendrik_desktop_model_providers_v1:${account}`, JSON.stringify(s.providers ?? {}));
        },
        [seed, ACCOUNT] as const,
      );
    },
  });
  await p.page.locator('.sidebar [data-view="settings"]').click();
  await p.page.locator('.settings-view__sections [data-section="models"]').click();
  await p.page.locator('.model-card[data-provider="api"]').waitFor();
  return p;
}

const card = (p: FakePage, id: string) => p.page.locator(`.model-card[data-provider="${id}"]`);
const checkText = (p: FakePage, id: string) => card(p, id).locator("output");

async function check(p: FakePage, id: string, expected: string): Promise<void> {
  await card(p, id).getByRole("button", { name: /^(Проверить|Check)$/ }).click();
  await until(async () => (await checkText(p, id).innerText()).replace(/\s+/g, " ").startsWith(expected), `check text "${expected}"`);
}

const CLOUD_ON = { api: { enabled: true, baseUrl: "https://api.example.test/v1" }, reziv: { enabled: true, baseUrl: "https://reziv.example.test/v1" } };

describe("cloud models off", () => {
  test.each([
    ["network access off", { cloud: false }],
    ["local-only storage", { cloud: true, localOnly: true }],
  ])("with %s no cloud request is made and the check says why", async (_name, seed) => {
    const p = await openModels({ ...seed, providers: CLOUD_ON });
    await p.page.getByText("Облачные модели выключены. Включите их в настройках или выберите локальную модель.").waitFor();
    for (const id of ["api", "reziv", "gigachat", "timeweb"]) {
      await check(p, id, "Облачные модели скрыты: включено «Только на этом устройстве» или выключены облачные модели.");
    }
    expect(p.callsOf("flow_http_request")).toEqual([]);
    expect(p.callsOf("agent_kernel_request")).toEqual([]);
    expect(p.callsOf("relay_proxy_url")).toEqual([]);
    p.assertClean();
    await p.context.close();
  });
});

describe("the providers' models", () => {
  const listed = (p: FakePage, id: string) =>
    card(p, id).locator("[data-model-id]").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.modelId));

  test("a provider switched on shows its models at the list's next refresh, from the one list the menu follows", async () => {
    const hits: string[] = [];
    const lmHits = () => hits.filter((u) => u === `${LM_STUDIO}/api/v0/models`).length;
    const p = await openModels({ cloud: false, providers: { lmstudio: { enabled: false }, ollama: { enabled: false } } }, {}, { clock: true, hits });
    expect(await listed(p, "lmstudio")).toEqual([]);

    await card(p, "lmstudio").getByRole("switch").check();
    await p.page.clock.runFor(5_000);
    await until(async () => (await listed(p, "lmstudio")).length === 2, "LM Studio's models on its card");
    expect(await listed(p, "lmstudio")).toEqual(["lmstudio:llava-7b", "lmstudio:qwen-coder"]);
    // One list, one load per refresh: no second poller beside the store.
    expect(lmHits()).toBe(1);
    await p.page.clock.runFor(5_000);
    await until(() => lmHits() === 2, "the next refresh");

    // Switched off again, the card empties at once, before any refresh.
    await card(p, "lmstudio").getByRole("switch").uncheck();
    await until(async () => (await listed(p, "lmstudio")).length === 0, "the models gone");
    p.assertClean();
    await p.context.close();
  });

  test("leaving the view stops the refreshes", async () => {
    const hits: string[] = [];
    const lmHits = () => hits.filter((u) => u === `${LM_STUDIO}/api/v0/models`).length;
    const p = await openModels({ cloud: false, providers: { lmstudio: { enabled: true }, ollama: { enabled: false } } }, {}, { clock: true, hits });
    await until(async () => (await listed(p, "lmstudio")).length === 2, "LM Studio's models");
    await p.page.locator('.settings-view__sections [data-section="general"]').click();
    await p.page.locator('.model-card[data-provider="lmstudio"]').waitFor({ state: "detached" });
    const asked = lmHits();
    await p.page.clock.runFor(20_000);
    // A marker sent after the timers ran reaches the route after any
    // refresh they would have started.
    await p.page.evaluate(() => fetch("http://localhost:1234/marker").then((r) => r.status));
    await until(() => hits.some((u) => u.endsWith("/marker")), "the marker");
    expect(lmHits()).toBe(asked);
    await p.context.close();
  });
});

describe("keys and checks", () => {
  test("a saved key goes to the secure store for the account and is sent as the bearer of the check", async () => {
    const p = await openModels({ cloud: true, providers: CLOUD_ON });
    const api = card(p, "api");
    await expect(api.locator("[data-key-state]").innerText()).resolves.toBe("Ключ не сохранен");
    await api.getByLabel("Ключ", { exact: true }).fill("sk-browser-test-1");
    await api.getByRole("button", { name: "Сохранить ключ" }).click();
    await until(async () => (await api.locator("[data-key-state]").innerText()) === "Ключ сохранён в защищённом хранилище.", "saved state");
    expect(p.callsOf("secure_store_set").map((c) => c.args.payload)).toEqual([
      { key: "modelProviders.api.apiKey", value: "sk-browser-test-1", account: ACCOUNT },
    ]);
    await check(p, "api", "Подключено, моделей: 2");
    const [request] = p.callsOf("flow_http_request");
    expect(request.args).toMatchObject({
      methodName: "GET",
      url: "https://api.example.test/v1/models",
      timeoutSecs: 30,
      followRedirects: false,
      headers: { Accept: "application/json", Authorization: "Bearer sk-browser-test-1" },
    });
    const admission = p.callsOf("agent_kernel_request")[0].args.payload as Record<string, unknown>;
    expect(admission).toMatchObject({ command: "BeginAuxiliary", category: "probe", httpAllowance: 1 });
    expect(await p.page.evaluate(() => JSON.stringify(localStorage))).not.toContain("sk-browser-test-1");
    p.assertClean();
    await p.context.close();
  });

  test.each<[string, string, Record<string, unknown>, Record<string, Handler>, string]>([
    ["a disabled provider", "timeweb", {}, {}, "Провайдер выключен."],
    ["no saved key", "api", {}, {}, "API key не сохранен."],
    ["an empty catalogue", "api", { key: true }, { flow_http_request: () => ({ status: 200, body: '{"data":[]}' }) }, "Подключено, модели не найдены."],
    ["a refusal with the key echoed", "api", { key: true }, { flow_http_request: () => ({ status: 401, body: '{"error":{"message":"bad key sk-browser-test-1"}}' }) }, "API: bad key [ключ скрыт]"],
    ["a bare status", "reziv", { key: true }, { flow_http_request: () => ({ status: 503, body: "" }) }, "reziv /models: 503"],
    ["a kernel refusal", "api", { key: true }, { agent_kernel_request: () => ({ admitted: false, code: "aux_limit", message: "Фоновые запросы исчерпаны." }) }, "Фоновые запросы исчерпаны."],
  ])("check: %s", async (_name, id, options, handlers, expected) => {
    const p = await openModels({ cloud: true, providers: CLOUD_ON }, handlers);
    if (options.key) p.secrets.set(`${ACCOUNT}\nmodelProviders.${id}.apiKey`, "sk-browser-test-1");
    await check(p, id, expected);
    expect(await checkText(p, id).innerText()).not.toContain("sk-browser-test-1");
    p.assertClean();
    await p.context.close();
  });

  test("Reziv is listed through the relay; hiding a model writes the record and raises the event", async () => {
    const p = await openModels({ cloud: true, providers: CLOUD_ON });
    p.secrets.set(`${ACCOUNT}\nmodelProviders.reziv.apiKey`, "rz-key-1");
    await p.page.evaluate(() => {
      (window as unknown as { heard: unknown[] }).heard = [];
      window.addEventListener("zendrik:model-visibility-changed", (e) => (window as unknown as { heard: unknown[] }).heard.push((e as CustomEvent).detail));
    });
    await check(p, "reziv", "Подключено, моделей: 2");
    expect(p.callsOf("flow_http_request")[0].args.url).toBe("http://127.0.0.1:45001/0123456789abcdef/v1/models");
    await card(p, "reziv").getByRole("checkbox", { name: "model-a" }).uncheck();
    const record = await p.page.evaluate((a) => JSON.parse(localStorage.getItem(`zendrik-desktop.model-visibility.v1:${encodeURIComponent(a)}`) ?? "{}"), ACCOUNT);
    expect(record).toEqual({ '["reziv","http://127.0.0.1:45001/0123456789abcdef/v1"]': { enabled: ["reziv:model-b"] } });
    expect(await p.page.evaluate(() => (window as unknown as { heard: unknown[] }).heard)).toEqual([{ account: ACCOUNT }]);
    p.assertClean();
    await p.context.close();
  });

  test("old keys are listed and removed", async () => {
    const p = await openModels(
      { cloud: true },
      { secure_store_legacy_list: () => ["modelProviders.api.apiKey", "integrations.github.token"], secure_store_legacy_delete: (args) => (args.keys as string[]).length },
    );
    await p.page.getByText("integrations.github.token").waitFor();
    await p.page.getByRole("button", { name: "Удалить старые ключи" }).click();
    await p.page.getByText("Старые ключи удалены.").waitFor();
    expect(p.callsOf("secure_store_legacy_delete").map((c) => c.args.keys)).toEqual([["modelProviders.api.apiKey", "integrations.github.token"]]);
    expect(p.callsOf("secure_store_legacy_list")[0].args.keys).toEqual([
      "modelProviders.gigachat.apiKey",
      "modelProviders.api.apiKey",
      "modelProviders.reziv.apiKey",
      "modelProviders.timeweb.apiKey",
      "integrations.github.token",
    ]);
    p.assertClean();
    await p.context.close();
  });

  test("the section reads in English", async () => {
    const p = await openModels({ cloud: true, providers: CLOUD_ON, language: "en" });
    p.secrets.set(`${ACCOUNT}\nmodelProviders.api.apiKey`, "sk-browser-test-1");
    await p.page.getByRole("heading", { name: "Model providers" }).waitFor();
    await check(p, "api", "Connected, models: 2");
    await until(async () => (await card(p, "api").locator("[data-key-state]").innerText()) === "The key is saved in the secure store.", "key state in English");
    await check(p, "timeweb", "The provider is off.");
    p.assertClean();
    await p.context.close();
  });
});
