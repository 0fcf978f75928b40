// The model menu, the context guard, the load progress and the effort
// slider, each placed into the built page by the product's own module
// against the fake shell: local providers answer through routed loopback
// addresses, cloud catalogues through the fake shell's flow_http_request.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const ACCOUNT = "u-widgets";
const RUNTIME = "http://localhost:8100";
const CATALOGUE = JSON.stringify({ data: [{ id: "gpt-big", context_length: 131072 }, { id: "gpt-small" }, { id: "gpt-hidden" }] });
const WIDGETS = (() => {
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  return manifest["src/models/view/widgets.tsx"].file as string;
})();

// What the local servers answer; a missing route answers 500.
const LOCAL: Record<string, unknown> = {
  [`${RUNTIME}/api/system`]: { version: "1" },
  [`${RUNTIME}/api/models`]: [
    { id: "qwen3-8b", name: "qwen3-8b", size: 5_000_000_000, context_size: 32768 },
    { id: "gemma-2b", name: "gemma-2b", size: 1_600_000_000, context_size: 8192 },
  ],
  "http://localhost:1234/api/v0/models": {
    data: [
      { id: "llava-7b", type: "vlm", state: "loaded", max_context_length: 4096 },
      { id: "nomic-embed", type: "embeddings", max_context_length: 2048 },
    ],
  },
};

interface Seed {
  cloud: boolean;
  language?: "ru" | "en";
  providers?: Record<string, unknown>;
  visibility?: Record<string, unknown>;
}

interface WidgetPage extends FakePage {
  hits: string[]; // every local request, by URL
}

async function openPage(seed: Seed, options: { clock?: "paused"; handlers?: Record<string, Handler> } = {}): Promise<WidgetPage> {
  const hits: string[] = [];
  const p = await harness.open("", {
    clock: options.clock,
    state: { step: "workspace", user: { id: ACCOUNT, email: "w@example.com" } },
    handlers: {
      desktop_settings_get: () => ({}),
      agent_kernel_request: () => ({ admitted: true }),
      secure_store_legacy_list: () => [],
      relay_proxy_url: () => "http://127.0.0.1:45001/0123456789abcdef/v1",
      flow_http_request: () => ({ status: 200, body: CATALOGUE, headers: {}, truncated: false }),
      ...options.handlers,
    },
    beforeLoad: async (page) => {
      await page.route(/^http:\/\/localhost:(8100|1234|11434)\//, (route: Route) => {
        const url = route.request().url();
        hits.push(url);
        const body = LOCAL[url];
        const headers = { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" };
        return route.fulfill(body === undefined ? { status: 500, headers, body: "{}" } : { status: 200, headers, body: JSON.stringify(body) });
      });
      await page.addInitScript(
        ([s, account]) => {
          if (sessionStorage.getItem("widgets.seeded") !== null) return;
          sessionStorage.setItem("widgets.seeded", "1");
          localStorage.setItem(
            "zendrik_desktop_settings_v1",
            JSON.stringify({
              version: 4,
              general: { language: s.language ?? "ru" },
              capabilities: { networkAccess: s.cloud, chatMemory: true, artifacts: true, objects: true },
              privacy: { localStorageOnly: false },
            }),
          );
          localStorage.setItem("zendrik-desktop.work-shell.v1", JSON.stringify({ service: "kavorent", view: "agents" }));
          localStorage.setItem(`zendrik_desktop_model_providers_v1:${account}`, JSON.stringify(s.providers ?? {}));
          if (s.visibility) {
            localStorage.setItem(`zendrik-desktop.model-visibility.v1:${encodeURIComponent(account)}`, JSON.stringify(s.visibility));
          }
        },
        [seed, ACCOUNT] as const,
      );
    },
  });
  await p.page.locator(".sidebar").waitFor();
  // The page shows no chat: an open chat's composer keeps the list refreshing.
  expect(await p.page.locator(".chat-view").count()).toBe(0);
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`import(${JSON.stringify(`./${WIDGETS}`)}).then((m) => { window.__mod = m; window.__events = []; })`);
  return Object.assign(p, { hits });
}

// Places `component` with `props`; each name in `callbacks` becomes a prop
// that records its call (an entry argument is recorded by its id); the
// prop "clock": "fake" is a hand-driven clock the test advances.
async function mount(p: FakePage, component: string, props: Record<string, unknown>, callbacks: string[] = []): Promise<void> {
  await p.page.evaluate(
    ([component, props, callbacks]) => {
      type Any = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
      const w = window as unknown as Any;
      const full: Any = { ...props };
      for (const name of callbacks) {
        full[name] = (...args: unknown[]) => {
          w.__events.push([name, ...args.map((a) => (a && typeof a === "object" && "id" in a ? (a as Any).id : a))]);
        };
      }
      if (full.clock === "fake") {
        const clock = {
          t: 0,
          waiters: [] as { at: number; go(): void }[],
          now: () => clock.t,
          sleep: (ms: number, signal?: AbortSignal) =>
            new Promise<void>((resolve, reject) => {
              const waiter = { at: clock.t + ms, go: resolve };
              clock.waiters.push(waiter);
              signal?.addEventListener("abort", () => {
                clock.waiters = clock.waiters.filter((x) => x !== waiter);
                reject(signal.reason);
              });
            }),
          advance(ms: number) {
            clock.t += ms;
            const due = clock.waiters.filter((x) => x.at <= clock.t);
            clock.waiters = clock.waiters.filter((x) => x.at > clock.t);
            for (const x of due) x.go();
          },
        };
        w.__clock = clock;
        full.clock = clock;
      }
      const host = document.createElement("div");
      host.id = "widget";
      document.body.append(host);
      w.__props = full;
      w.__widget = w.__mod.mountWidget(host, w.__mod[component], full);
    },
    [component, props, callbacks] as const,
  );
}

const update = (p: FakePage, changes: Record<string, unknown>) =>
  p.page.evaluate((changes) => {
    const w = window as unknown as Record<string, { update(x: unknown): void } & Record<string, unknown>>;
    w.__props = { ...w.__props, ...changes };
    w.__widget.update(w.__props);
  }, changes);

const unmount = (p: FakePage) => p.page.evaluate(() => (window as unknown as { __widget: { unmount(): void } }).__widget.unmount());
const events = (p: FakePage) => p.page.evaluate(() => (window as unknown as { __events: unknown[][] }).__events);
const widget = (p: FakePage) => p.page.locator("#widget");
const textOf = async (p: FakePage, selector = "#widget") => (await p.page.locator(selector).innerText()).replace(/\s+/g, " ").trim();

async function rowIds(p: FakePage): Promise<string[]> {
  return p.page.locator('#widget [role="option"]').evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.modelId!));
}

const CLOUD = {
  api: { enabled: true, baseUrl: "https://api.example.test/v1" },
  reziv: { enabled: true, baseUrl: "https://reziv.example.test/v1" }, // no key saved: its list fails
  ollama: { enabled: true }, // answers 500
};
const HIDE_ONE = { '["api","https://api.example.test/v1"]': { enabled: ["api:gpt-big", "api:gpt-small"] } };

describe("model menu", () => {
  test("groups visible models of answering providers, local first, with their details", async () => {
    const p = await openPage({ cloud: true, providers: CLOUD, visibility: HIDE_ONE });
    p.secrets.set(`${ACCOUNT}\nmodelProviders.api.apiKey`, "sk-menu-1");
    await mount(p, "ModelMenu", { selectedId: "api:gpt-small" }, ["onSelect", "onClose"]);
    await until(async () => (await rowIds(p)).length === 5, "five rows");
    expect(await rowIds(p)).toEqual(["gemma-2b", "qwen3-8b", "lmstudio:llava-7b", "api:gpt-big", "api:gpt-small"]);
    const groups = await p.page.locator('#widget [role="group"]').evaluateAll((g) => g.map((x) => (x as HTMLElement).dataset.group));
    expect(groups).toEqual(["ЛОКАЛЬНЫЕ", "ОБЛАЧНЫЕ"]);
    expect(await textOf(p, '#widget [data-model-id="qwen3-8b"]')).toBe("qwen3-8b Runtime 4.7 GB контекст 32K");
    expect(await textOf(p, '#widget [data-model-id="lmstudio:llava-7b"]')).toBe("llava-7b LM Studio контекст 4K");
    expect(await textOf(p, '#widget [data-model-id="api:gpt-big"]')).toBe("gpt-big API контекст 128K");
    expect(await p.page.locator('#widget [aria-selected="true"]').getAttribute("data-model-id")).toBe("api:gpt-small");
    // Ollama is asked only for its tags (again on each 5 s refresh of the
    // open menu, which a slow machine may reach before this line).
    const ollama = p.hits.filter((u) => u.includes(":11434/"));
    expect(ollama.length).toBeGreaterThan(0);
    expect(new Set(ollama)).toEqual(new Set(["http://localhost:11434/api/tags"]));
    p.assertClean();
    await p.context.close();
  });

  test("keyboard: arrows, Home/End and a letter move; Enter chooses and is remembered; Escape closes", async () => {
    const p = await openPage({ cloud: false });
    await mount(p, "ModelMenu", { selectedId: "qwen3-8b" }, ["onSelect", "onClose"]);
    await until(async () => (await rowIds(p)).length === 3, "three local rows");
    const active = () => p.page.locator("#widget [data-active]").getAttribute("data-model-id");
    await expect(p.page.evaluate(() => document.activeElement?.getAttribute("role"))).resolves.toBe("listbox");
    expect(await active()).toBe("qwen3-8b");
    const steps: [string, string][] = [
      ["ArrowDown", "lmstudio:llava-7b"],
      ["ArrowDown", "gemma-2b"], // wraps around
      ["ArrowUp", "lmstudio:llava-7b"],
      ["Home", "gemma-2b"],
      ["End", "lmstudio:llava-7b"],
      ["q", "qwen3-8b"],
      ["l", "lmstudio:llava-7b"],
    ];
    for (const [key, expected] of steps) {
      await p.page.keyboard.press(key);
      await until(async () => (await active()) === expected, `${key} to ${expected}`);
    }
    await p.page.keyboard.press("Enter");
    await p.page.keyboard.press("Escape");
    expect(await events(p)).toEqual([["onSelect", "lmstudio:llava-7b", "lmstudio:llava-7b"], ["onClose"]]);
    expect(await p.page.evaluate(() => localStorage.getItem("zendrik-desktop.selected-model"))).toBe("lmstudio:llava-7b");
    expect(await p.page.evaluate(() => (window as unknown as { __mod: { lastSelectedModel(): string } }).__mod.lastSelectedModel())).toBe(
      "lmstudio:llava-7b",
    );
    p.assertClean();
    await p.context.close();
  });

  test("with cloud models off no cloud list is asked and only local models are offered", async () => {
    const p = await openPage({ cloud: false, providers: { ...CLOUD, codex: { enabled: true } } });
    p.secrets.set(`${ACCOUNT}\nmodelProviders.api.apiKey`, "sk-menu-1");
    await mount(p, "ModelMenu", { selectedId: null }, ["onSelect"]);
    await until(async () => (await rowIds(p)).length === 3, "local rows");
    expect(await p.page.locator('#widget [role="group"]').count()).toBe(1);
    for (const cmd of ["flow_http_request", "agent_kernel_request", "relay_proxy_url", "codex_check_status", "codex_list_models"]) {
      expect([cmd, p.callsOf(cmd)]).toEqual([cmd, []]);
    }
    p.assertClean();
    await p.context.close();
  });

  test("a signed-in Codex is listed but not offered: a chat cannot run a reply on it yet", async () => {
    const p = await openPage(
      { cloud: true, providers: { codex: { enabled: true } } },
      { handlers: { codex_check_status: () => ({ installed: true, loggedIn: true }), codex_list_models: () => [{ id: "gpt-5-codex" }] } },
    );
    await mount(p, "ModelMenu", { selectedId: null }, ["onSelect"]);
    await until(() => p.callsOf("codex_list_models").length > 0, "the Codex list asked");
    await until(async () => (await rowIds(p)).length === 3, "the local rows");
    await until(() => p.page.evaluate(() => document.querySelector("#widget [role=listbox]")?.getAttribute("aria-busy") === "false"), "the list loaded");
    expect(await rowIds(p)).toEqual(["gemma-2b", "qwen3-8b", "lmstudio:llava-7b"]);
    p.assertClean();
    await p.context.close();
  });

  test("the list refreshes every 5 s while the menu is open and stops when it closes", async () => {
    const p = await openPage({ cloud: false }, { clock: "paused" });
    const tagsHits = () => p.hits.filter((u) => u.endsWith("/api/v0/models")).length;
    await mount(p, "ModelMenu", { selectedId: null }, ["onSelect"]);
    await until(() => tagsHits() === 1, "the first load");
    await p.page.clock.runFor(5_000);
    await until(() => tagsHits() === 2, "the refresh after 5 s");
    await p.page.clock.runFor(5_000);
    await until(() => tagsHits() === 3, "the refresh after 10 s");
    await unmount(p);
    await p.page.clock.runFor(20_000);
    // A marker request sent after the timers ran reaches the route after
    // any refresh they would have started.
    await p.page.evaluate(() => fetch("http://localhost:1234/marker").then((r) => r.status));
    await until(() => p.hits.some((u) => u.endsWith("/marker")), "the marker");
    expect(tagsHits()).toBe(3);
    p.assertClean();
    await p.context.close();
  });

  test("a visibility change hides the model at once", async () => {
    const p = await openPage({ cloud: true, providers: { api: CLOUD.api } });
    p.secrets.set(`${ACCOUNT}\nmodelProviders.api.apiKey`, "sk-menu-1");
    await mount(p, "ModelMenu", { selectedId: null }, ["onSelect"]);
    await until(async () => (await rowIds(p)).includes("api:gpt-hidden"), "the cloud rows");
    await p.page.evaluate((account) => {
      localStorage.setItem(
        `zendrik-desktop.model-visibility.v1:${encodeURIComponent(account)}`,
        JSON.stringify({ '["api","https://api.example.test/v1"]': { enabled: ["api:gpt-big"] } }),
      );
      window.dispatchEvent(new CustomEvent("zendrik:model-visibility-changed", { detail: { account } }));
    }, ACCOUNT);
    await until(async () => !(await rowIds(p)).includes("api:gpt-hidden"), "the hidden row gone");
    expect((await rowIds(p)).filter((id) => id.startsWith("api:"))).toEqual(["api:gpt-big"]);
    p.assertClean();
    await p.context.close();
  });
});

const GIB = 1024 ** 3;

describe("context guard", () => {
  test.each<[string, Record<string, unknown>, string | null, boolean]>([
    [
      "3,999 tokens block",
      { window: 3999, modelName: "qwen3-8b" },
      "Окно модели не вместит ответ «qwen3-8b» работает с окном в 3999 токенов — меньше 4000, на которых умещается хотя бы вопрос с ответом. Выберите модель побольше.",
      false,
    ],
    [
      "4,000 tokens warn",
      { window: 4000, modelName: null },
      "Окно модели — 4000 токенов Эта модель работает с окном в 4000 токенов. Инструменты и длинные ответы будут даваться ей тяжело, а сжатие истории начнётся быстро. Скрыть",
      true,
    ],
    [
      "7,999 tokens warn with the model's own window",
      { window: 7999, modelName: "m", statedWindow: 32768 },
      "Окно модели — 7999 токенов «m» работает с окном в 7999 токенов. Инструменты и длинные ответы будут даваться ей тяжело, а сжатие истории начнётся быстро. Сама модель заявляет 32768 — поднимите «Окно контекста» в настройках runtime, если позволяет память. Скрыть",
      true,
    ],
    ["8,000 tokens nothing", { window: 8000, modelName: "m" }, null, false],
  ])("%s", async (_name, props, expected, hideable) => {
    const p = await openPage({ cloud: false });
    await mount(p, "ContextGuardBanner", props);
    if (expected === null) {
      // Shown for a smaller window first, so the empty result is a render.
      await update(p, { window: 3999 });
      await until(async () => (await widget(p).innerHTML()) !== "", "a banner for 3,999");
      await update(p, props);
      await until(async () => (await widget(p).innerHTML()) === "", "no banner");
    } else {
      await until(async () => (await textOf(p)) === expected, "the banner");
      expect(await widget(p).getByRole("button", { name: "Скрыть" }).count()).toBe(hideable ? 1 : 0);
    }
    p.assertClean();
    await p.context.close();
  });

  test("a hidden warning stays hidden until its text changes", async () => {
    const p = await openPage({ cloud: false });
    await mount(p, "ContextGuardBanner", { window: 6000, modelName: "m" });
    await widget(p).getByRole("button", { name: "Скрыть" }).click();
    await until(async () => (await widget(p).innerHTML()) === "", "hidden");
    // A render with the same warning (and a tools notice beside it).
    await update(p, { window: 6000, modelName: "m", droppedTools: { servers: ["git"], used: 10, budget: 5 } });
    await until(async () => (await widget(p).locator('[data-level="tools"]').count()) === 1, "the tools notice");
    expect(await widget(p).locator('[data-level="warn"]').count()).toBe(0);
    await update(p, { droppedTools: null });
    await update(p, { window: 6500 });
    await until(async () => (await textOf(p)).startsWith("Окно модели — 6500 токенов"), "the changed warning shown");
    await update(p, { window: 3000 });
    await until(async () => (await textOf(p)).startsWith("Окно модели не вместит ответ"), "the block");
    p.assertClean();
    await p.context.close();
  });

  test.each<[string, Record<string, unknown>, string, number | null]>([
    ["memory for 12k", { needed: 10_000, statedWindow: 32768, freeBytes: 8 * GIB, modelBytes: 4 * GIB }, "Увеличить до 12k", 12288],
    ["the model's own window bounds it", { needed: 60_000, statedWindow: 16384, freeBytes: 64 * GIB, modelBytes: 4 * GIB }, "Увеличить до 16k", 16384],
    [
      "too little memory",
      { needed: 10_000, statedWindow: 32768, freeBytes: 4 * GIB + 200 * 1024 ** 2, modelBytes: 4 * GIB },
      "памяти не хватает. Увеличить нельзя: модель занимает 4.0 ГБ, свободно 4.2 ГБ.",
      null,
    ],
  ])("runtime offer: %s", async (_name, growth, expected, tokens) => {
    const p = await openPage({ cloud: false });
    await mount(p, "ContextGuardBanner", { window: 4096, modelName: "qwen3-8b", growth });
    await p.page.evaluate(() => {
      const w = window as unknown as { __props: { growth: Record<string, unknown> }; __widget: { update(x: unknown): void }; __events: unknown[][] };
      w.__props = { ...w.__props, growth: { ...w.__props.growth, onGrow: (n: number) => void w.__events.push(["onGrow", n]) } };
      w.__widget.update(w.__props);
    });
    if (tokens === null) {
      await until(async () => (await textOf(p, "#widget [data-shortage]")) === expected, "the shortage");
      expect(await widget(p).locator(".context-guard__grow").count()).toBe(0);
    } else {
      await widget(p).getByRole("button", { name: expected }).click();
      await until(async () => (await events(p)).length === 1, "the raise");
      expect(await events(p)).toEqual([["onGrow", tokens]]);
    }
    p.assertClean();
    await p.context.close();
  });

  test("tools left out: the servers, the budget in the title, and hiding", async () => {
    const p = await openPage({ cloud: false });
    await mount(p, "ContextGuardBanner", { window: 32768, modelName: "m", droppedTools: { servers: ["github", "files"], used: 9000, budget: 4096 } });
    const banner = widget(p).locator('[data-level="tools"]');
    await until(async () => (await textOf(p)) === "Инструменты не помещаются в окно модели не отправляется: github, files Скрыть", "the tools banner");
    expect(await banner.getAttribute("title")).toBe("Схемы инструментов занимают 9000 токенов при бюджете 4096.");
    await banner.getByRole("button", { name: "Скрыть" }).click();
    await until(async () => (await widget(p).innerHTML()) === "", "hidden");
    p.assertClean();
    await p.context.close();
  });
});

describe("load progress", () => {
  // Remembered: a 4 s load and 100 prompt tokens a second.
  const STATS = { "kavorent:qwen3-8b": { loadMs: 4000, promptTokensPerSecond: 100 }, "ollama:tiny": { loadMs: 1000, promptTokensPerSecond: 1000 } };

  async function openWithStats(): Promise<WidgetPage> {
    const p = await openPage({ cloud: false });
    await p.page.evaluate((stats) => localStorage.setItem("zendrik_desktop_model_phase_stats_v1", JSON.stringify(stats)), STATS);
    return p;
  }
  // Advances the hand-driven clock once the display waits on its next tick
  // (so a fresh mount has taken its start time first).
  const advance = async (p: FakePage, ms: number) => {
    const ticking = () => p.page.evaluate(() => (window as unknown as { __clock: { waiters: unknown[] } }).__clock.waiters.length === 1);
    await until(ticking, "the display waiting on its tick");
    await p.page.evaluate((ms) => (window as unknown as { __clock: { advance(n: number): void } }).__clock.advance(ms), ms);
  };
  // Read in one go: the status can go between two separate reads.
  const shown = (p: FakePage) =>
    p.page.evaluate(() => {
      const status = document.querySelector<HTMLElement>('#widget [role="status"]');
      return status ? `${status.getAttribute("data-stage")} ${status.innerText.trim()}` : null;
    });

  test("a load then the prompt, on 250 ms ticks, never past 99%", async () => {
    const p = await openWithStats();
    await mount(p, "LoadProgressStatus", { waiting: true, modelKey: "kavorent:qwen3-8b", needsLoad: true, promptTokens: 500, clock: "fake" });
    const timeline: [number, string][] = [
      [0, "loading Загрузка модели 0%"],
      [1000, "loading Загрузка модели 25%"],
      [3000, "prompt Загрузка модели 0%"], // the load's 4 s have passed
      [2500, "prompt Загрузка модели 50%"], // 2.5 s of a 5 s prompt
      [60_000, "prompt Загрузка модели 99%"],
    ];
    for (const [ms, expected] of timeline) {
      await advance(p, ms);
      await until(async () => (await shown(p)) === expected, `"${expected}"`);
    }
    // The next tick is due 250 ms after the last one.
    const due = await p.page.evaluate(() => {
      const c = (window as unknown as { __clock: { t: number; waiters: { at: number }[] } }).__clock;
      return c.waiters.map((x) => x.at - c.t);
    });
    expect(due).toEqual([250]);
    await update(p, { waiting: false });
    await until(async () => (await shown(p)) === null, "gone after the step");
    expect(await p.page.evaluate(() => (window as unknown as { __clock: { waiters: unknown[] } }).__clock.waiters.length)).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test.each<[string, Record<string, unknown>, number, string]>([
    ["a short remembered load shows no percent", { modelKey: "ollama:tiny", needsLoad: true, promptTokens: 100 }, 500, "loading Загрузка модели"],
    ["a fast prompt after it shows none either", { modelKey: "ollama:tiny", needsLoad: true, promptTokens: 100 }, 1000, "prompt Загрузка модели"],
    ["an unknown model shows no percent", { modelKey: "ollama:new", needsLoad: false, promptTokens: 5000 }, 1000, "prompt Загрузка модели"],
    ["a loaded model starts with the prompt", { modelKey: "kavorent:qwen3-8b", needsLoad: false, promptTokens: 500 }, 1000, "prompt Загрузка модели 20%"],
  ])("%s", async (_name, props, ms, expected) => {
    const p = await openWithStats();
    await mount(p, "LoadProgressStatus", { waiting: true, clock: "fake", ...props });
    await advance(p, ms);
    await until(async () => (await shown(p)) === expected, `"${expected}"`);
    p.assertClean();
    await p.context.close();
  });
});

describe("effort slider", () => {
  test("the declared levels join the four, arrows move, the automatic setting takes over", async () => {
    const p = await openPage({ cloud: false });
    await mount(p, "EffortSlider", { value: "medium", declared: ["xhigh", "minimal"] }, ["onChange"]);
    const slider = widget(p).getByRole("slider");
    expect(await slider.getAttribute("max")).toBe("5");
    expect(await slider.getAttribute("aria-valuetext")).toBe("Среднее");
    await slider.focus();
    await p.page.keyboard.press("ArrowRight");
    await p.page.keyboard.press("Home");
    // Controlled: the box changes when the caller passes "auto" back.
    await widget(p).getByLabel("Автоматически").click();
    expect(await events(p)).toEqual([
      ["onChange", "high"],
      ["onChange", "off"],
      ["onChange", "auto"],
    ]);
    await update(p, { value: "auto" });
    await until(async () => (await slider.isDisabled()) && (await textOf(p, "#widget output")) === "Автоматически", "automatic");
    await update(p, { value: "xhigh" });
    await until(async () => (await slider.getAttribute("aria-valuetext")) === "Очень высокое", "the declared level");
    p.assertClean();
    await p.context.close();
  });

  test.each<[string, Record<string, unknown>, boolean, string]>([
    ["always reasons", { kind: "always" }, true, "Эта модель рассуждает всегда; выключить рассуждение нельзя."],
    ["reasons at the provider's depth", { kind: "provider" }, false, "Эта модель рассуждает всегда. Глубина рассуждения задаётся провайдером."],
    ["cannot reason", { kind: "none" }, false, "Эта модель не поддерживает рассуждение, поэтому усилие ни на что не влияет."],
    ["refused by the provider", { refused: true }, true, "Провайдер не принял настройку для этой модели: она рассуждает так, как задано у него."],
  ])("%s", async (_name, props, hasSlider, note) => {
    const p = await openPage({ cloud: false });
    await mount(p, "EffortSlider", { value: "low", ...props }, ["onChange"]);
    await until(async () => (await textOf(p, "#widget .effort-slider__note").catch(() => "")) === note, "the note");
    expect(await widget(p).getByRole("slider").count()).toBe(hasSlider ? 1 : 0);
    if (props.kind === "always") expect(await widget(p).getByRole("slider").getAttribute("max")).toBe("2"); // no "Выкл"
    p.assertClean();
    await p.context.close();
  });
});

describe("in English", () => {
  test.each<[string, string, Record<string, unknown>, string]>([
    ["menu", "ModelMenu", { selectedId: null }, "LOCAL gemma-2b Runtime 1.5 GB context 8K"],
    [
      "block",
      "ContextGuardBanner",
      { window: 3000, modelName: "m" },
      "The model's window cannot hold an answer «m» works with a window of 3000 tokens — fewer than 4000, the least a question with its answer needs. Choose a larger model.",
    ],
    [
      "warning",
      "ContextGuardBanner",
      { window: 6000, modelName: null, statedWindow: 16384 },
      "Model window — 6000 tokens This model works with a window of 6000 tokens. Tools and long answers will be hard for it, and history compression will start soon. The model itself states 16384 — raise “Context window” in the runtime settings if memory allows. Hide",
    ],
    [
      "tools",
      "ContextGuardBanner",
      { window: 8000, modelName: "m", droppedTools: { servers: ["git"], used: 10, budget: 5 } },
      "The tools do not fit into the model's window not sent: git Hide",
    ],
    ["progress", "LoadProgressStatus", { waiting: true, modelKey: "x:y", needsLoad: true, promptTokens: 1, clock: "fake" }, "Loading the model"],
    ["effort", "EffortSlider", { value: "high", kind: "always", refused: true }, "Reasoning effort High Automatic This model always reasons; reasoning cannot be switched off. The provider did not accept the setting for this model: it reasons as the provider set it."],
  ])("%s", async (_name, component, props, expected) => {
    const p = await openPage({ cloud: false, language: "en" });
    await mount(p, component, props, component === "ModelMenu" ? ["onSelect"] : ["onChange"]);
    await until(async () => (await textOf(p)).startsWith(expected), `"${expected}"`).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${await textOf(p)}`);
    });
    if (component === "ContextGuardBanner" && props.droppedTools) {
      expect(await widget(p).locator('[data-level="tools"]').getAttribute("title")).toBe("Tool schemas take 10 tokens with a budget of 5.");
    }
    p.assertClean();
    await p.context.close();
  });

  test("the memory shortage reads in English", async () => {
    const p = await openPage({ cloud: false, language: "en" });
    await mount(p, "ContextGuardBanner", {
      window: 6000,
      modelName: "m",
      growth: { needed: 10_000, statedWindow: 32768, freeBytes: 4 * GIB, modelBytes: 4 * GIB },
    });
    const expected = "not enough memory. It cannot be raised: the model takes 4.0 GB, free 4.0 GB.";
    await until(async () => (await textOf(p, "#widget [data-shortage]")) === expected, "the shortage in English");
    p.assertClean();
    await p.context.close();
  });
});
