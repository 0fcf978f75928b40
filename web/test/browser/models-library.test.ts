// The "Модели" page against the fake shell and a fake runtime (page.route):
// a download cancelled before the runtime's pull answered deletes the model
// whose id arrives later; without network the stored registry sizes show
// and "Скачать" is disabled; the catalogue's filters, search and sorts; and
// no page error or CSP violation on the way.
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const RUNTIME = /^http:\/\/localhost:8100\//;
const GB = 1_000_000_000;

// Three families of the test's own vendor, so that a search for it leaves
// only them whatever the built-in catalogue holds.
function catalogue(extra: object[] = []) {
  return {
    generated_at: "2026-12-17T10:00:00Z",
    families: [
      {
        family: "zetafam",
        name: "Zeta",
        vendor: "Testlab",
        purpose: "general",
        capabilities: ["tools"],
        description: "Модель зета для проверки.",
        tags: [
          { tag: "1b", size: 1.5 * GB, parameters: "1.2B", quantization: "Q4_K_M" },
          { tag: "3b", size: 3 * GB, parameters: "3.1B", quantization: "Q4_K_M" },
        ],
        updated_days: 3,
        pulls: "2M",
      },
      {
        family: "alphacode",
        name: "Альфа Код",
        vendor: "Testlab",
        purpose: "code",
        capabilities: ["tools"],
        description: "Модель альфа для программирования.",
        tags: [{ tag: "7b", size: 0.7 * GB, parameters: "7B", quantization: "Q4_K_M" }],
        updated_days: 200,
        pulls: "10K",
      },
      {
        family: "betaview",
        name: "Beta Vision",
        vendor: "Testlab",
        purpose: "vision",
        capabilities: ["vision"],
        description: "Модель бета для изображений.",
        tags: [{ tag: "90b", size: 40 * GB, parameters: "90B", quantization: "Q4_K_M" }],
        updated_days: 400,
        pulls: "1K",
      },
      ...extra,
    ],
  };
}

const WEIGHTS = { url: "http://127.0.0.1:9/v2/library/zetafam/blobs/sha256:" + "a".repeat(64), digest: "sha256:" + "a".repeat(64), size: 1.5 * GB };

interface Runtime {
  models: object[];
  // Every request the page sent to the runtime, as "METHOD /path".
  requests: string[];
  // Answers the pull; until called, the pull hangs.
  pull?: (route: Route) => Promise<void>;
}

const JSON_HEADERS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS",
  "Access-Control-Allow-Headers": "*",
  "Content-Type": "application/json",
};

async function openModels(runtime: Runtime, handlers: Record<string, Handler>, storage: Record<string, unknown> = {}): Promise<FakePage> {
  const p = await harness.open("", {
    ...WORKSPACE,
    handlers: {
      desktop_settings_get: () => ({}),
      machine_memory: () => ({ totalBytes: 16 * GB, availableBytes: 8 * GB }),
      models_discover_external: () => [],
      ...handlers,
    },
    beforeLoad: async (page) => {
      await page.route(RUNTIME, async (route: Route) => {
        const request = route.request();
        const path = new URL(request.url()).pathname;
        if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: JSON_HEADERS });
        runtime.requests.push(`${request.method()} ${path}`);
        if (path === "/api/models/pull" && runtime.pull) return runtime.pull(route);
        const body = path === "/api/models" ? { models: runtime.models } : path === "/api/system" ? { engine_state: "idle", queue_depth: 0 } : {};
        return route.fulfill({ status: 200, headers: JSON_HEADERS, body: JSON.stringify(body) });
      });
      await page.addInitScript((seed) => {
        if (sessionStorage.getItem("library.seeded") !== null) return;
        sessionStorage.setItem("library.seeded", "1");
        for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, JSON.stringify(value));
      }, storage);
    },
  });
  await p.page.locator('.service-switcher__item[data-service="models"]').click();
  await p.page.locator('[data-models-library] [data-section="catalogue"]').waitFor();
  return p;
}

const card = (p: FakePage, family: string) => p.page.locator(`[data-section="catalogue"] [data-family="${family}"]`);

describe("downloads", () => {
  test("a cancel before the pull answered deletes the model whose id arrives later, and the card is idle again", async () => {
    let answerPull: (() => Promise<void>) | null = null;
    const runtime: Runtime = {
      models: [],
      requests: [],
      pull: (route) =>
        new Promise<void>((done) => {
          answerPull = () => route.fulfill({ status: 200, headers: JSON_HEADERS, body: JSON.stringify({ id: "zetafam-1b-pulled" })}).then(done);
        }),
    };
    const p = await openModels(runtime, {
      model_catalog_remote: () => catalogue(),
      ollama_registry_info: (args) => (args.name === "zetafam" ? { size: 1.5 * GB, parameters: "1.2B", quantization: "Q4_K_M", weights: WEIGHTS } : null),
    });
    const zeta = card(p, "zetafam");
    await zeta.locator('[data-action="choose"][data-variant="zetafam:1b"]').click();
    await zeta.locator('[data-action="download"][data-variant="zetafam:1b"]').click();
    await until(() => answerPull !== null, "the pull sent");
    await zeta.locator('[data-action="cancel"][data-variant="zetafam:1b"]').click();
    await answerPull!();
    await until(() => runtime.requests.includes("DELETE /api/models/zetafam-1b-pulled"), "the late id deleted");
    await zeta.locator('[data-action="download"][data-variant="zetafam:1b"]').waitFor();
    expect(await zeta.locator('[data-action="cancel"]').count()).toBe(0);
    const pull = runtime.requests.filter((r) => r === "POST /api/models/pull");
    expect(pull).toHaveLength(1);
    p.assertClean();
  });

  test("without network the stored registry sizes show and every \"Скачать\" is disabled", async () => {
    const offline = () => {
      throw new Error("Сеть недоступна");
    };
    const p = await openModels(
      { models: [], requests: [] },
      {
        model_catalog_remote: () =>
          catalogue([{ family: "storedfam", name: "Stored", vendor: "Testlab", purpose: "general", capabilities: [], description: "", tags: [{ tag: "1b" }, { tag: "3b" }] }]),
        ollama_registry_info: offline,
      },
      { zendrik_desktop_model_registry_v2: { "storedfam:1b": { size: 1.5 * GB, parameters: "1.2B", quantization: "Q4_K_M" } } },
    );
    await p.page.locator("[data-offline]").waitFor();
    expect(await p.page.locator("[data-offline]").innerText()).toBe("Сети нет: размеры взяты из сохранённых данных, скачивание недоступно.");
    const stored = card(p, "storedfam").locator('[data-action="choose"][data-variant="storedfam:1b"]');
    expect(await stored.innerText()).toContain("1.5 ГБ");
    const downloads = p.page.locator('[data-action="download"]');
    expect(await downloads.count()).toBeGreaterThan(0);
    const enabled = await downloads.evaluateAll((buttons) => buttons.filter((b) => !(b as HTMLButtonElement).disabled).length);
    expect(enabled).toBe(0);
    p.assertClean();
  });
});

describe("the catalogue", () => {
  test("filters with their counts, the search with its shortcut, the sorts, and the grouping by purpose", async () => {
    const runtime: Runtime = { models: [{ id: "zetafam:3b", name: "zetafam:3b", status: "ready" }], requests: [] };
    const p = await openModels(runtime, { model_catalog_remote: () => catalogue(), ollama_registry_info: () => null });
    const page = p.page;
    const listed = () => page.locator("[data-section=catalogue] [data-family]").evaluateAll((cards) => cards.map((c) => (c as HTMLElement).dataset.family));

    // Unfiltered cards are grouped by purpose.
    await card(p, "betaview").waitFor();
    expect(await page.locator("[data-section=catalogue] [data-group]").count()).toBeGreaterThan(1);

    // Ctrl+K focuses the search.
    await page.locator("[data-models-library] h2").first().click();
    await page.keyboard.press("Control+k");
    await until(() => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.filter === "search"), "the search focused");
    await page.keyboard.type("testlab");
    await until(async () => (await listed()).length === 3, "the three families of the search");
    expect(await page.locator("[data-section=catalogue] [data-group]").count()).toBe(0);
    expect(await listed()).toEqual(["zetafam", "alphacode", "betaview"]);
    const count = (purpose: string) => page.locator(`[data-filter-purpose="${purpose}"] .ml-count`).innerText();
    expect([await count("all"), await count("general"), await count("code"), await count("vision"), await count("small")]).toEqual(["3", "1", "1", "1", "0"]);

    const sort = page.locator('[data-filter="sort"]');
    const cases: [() => Promise<unknown>, string[]][] = [
      // Russian collation: the Cyrillic name first.
      [() => sort.selectOption("name"), ["alphacode", "betaview", "zetafam"]],
      [() => sort.selectOption("size"), ["alphacode", "zetafam", "betaview"]],
      [() => sort.selectOption("catalogue"), ["zetafam", "alphacode", "betaview"]],
      [() => page.locator('[data-filter-purpose="code"]').click(), ["alphacode"]],
      [() => page.locator('[data-filter-purpose="all"]').click(), ["zetafam", "alphacode", "betaview"]],
      [() => page.locator('[data-filter="capability"]').selectOption("vision"), ["betaview"]],
      [() => page.locator('[data-filter="capability"]').selectOption(""), ["zetafam", "alphacode", "betaview"]],
      // 40 GB of the vision family does not fit 16 GB of memory.
      [() => page.locator('[data-filter="fits"]').check(), ["zetafam", "alphacode"]],
      [() => page.locator('[data-filter="installed"]').check(), ["zetafam"]],
      [() => page.locator('[data-filter="search"]').fill("no such model anywhere"), []],
    ];
    for (const [act, expected] of cases) {
      await act();
      await until(async () => JSON.stringify(await listed()) === JSON.stringify(expected), `families ${expected.join(", ")}`);
    }
    expect(await page.locator('[data-empty="catalogue"]').innerText()).toBe("В каталоге ничего не найдено.");
    p.assertClean();
  });
});
