// @vitest-environment node
// The local image analyser against the OpenAI-compatible stand-in on
// loopback (its Ollama and LM Studio routes, model information, the
// image-taking chat that reports what it got, held and scripted answers),
// with time driven by hand.
import { describe, expect, test } from "vitest";
import { useOpenAiStandIn } from "../../../test/openai-standin";
import { defaultSettings, type SettingsRecord } from "../../settings/record";
import type { Clock } from "../clock";
import { listLmStudio, listOllama } from "../lists";
import { analyseImages, ANALYSER_INSTRUCTION, MAX_DESCRIPTION_CHARS, type AnalyseRequest } from "./analyse";
import { CHECK_LIMIT_MS, confirmedVisionModels } from "./info";
import { optionProblems, thinkFlag, DEFAULT_VISION_OPTIONS, type ThinkingMode } from "./options";
import { passDescription, switchReplyToVlm } from "./result";

const standIn = useOpenAiStandIn();

const post = (route: string, body: unknown) => fetch(`${standIn.control}${route}`, { method: "POST", body: JSON.stringify(body) });
const requests = async () => ((await (await fetch(`${standIn.control}/requests`)).json()) as { url: string }[]).map((r) => r.url);
const chats = async () => (await requests()).filter((u) => u === "/api/chat" || u === "/v1/chat/completions");

async function until<T>(check: () => Promise<T>, what: string): Promise<T> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A clock that moves only when the test advances it.
class HandClock implements Clock {
  t = 0;
  private timers: { at: number; resolve: () => void }[] = [];
  now = () => this.t;
  sleep = (ms: number, signal?: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      const timer = { at: this.t + ms, resolve };
      this.timers.push(timer);
      signal?.addEventListener("abort", () => {
        this.timers = this.timers.filter((t) => t !== timer);
        reject(signal.reason);
      });
    });
  advance(ms: number): void {
    this.t += ms;
    const due = this.timers.filter((t) => t.at <= this.t);
    this.timers = this.timers.filter((t) => t.at > this.t);
    for (const t of due) t.resolve();
  }
}

function settings(change: (s: SettingsRecord) => void = () => {}): SettingsRecord {
  const s = defaultSettings();
  s.modelProviders = { ollama: { enabled: true, baseUrl: standIn.base }, lmstudio: { enabled: true, baseUrl: standIn.base } };
  change(s);
  return s;
}

const IMAGE = { mediaType: "image/png", base64: "iVBORw0KGgo=" };

function request(modelId: string, extra: Partial<AnalyseRequest> = {}): AnalyseRequest {
  return { settings: settings(), modelId, consent: true, images: [IMAGE, IMAGE], question: "Что на схеме?", ...extra };
}

const analyse = (r: AnalyseRequest, clock: Clock = new HandClock()) => analyseImages(r, { fetch, clock });

// What the image-taking chat reported it got.
function seen(text: string): Record<string, unknown> {
  expect(text.startsWith("seen ")).toBe(true);
  return JSON.parse(text.slice("seen ".length));
}

describe("confirmed local vision models", () => {
  test("only models their own server confirms as vision models, from enabled providers on this machine", async () => {
    const entries = [...(await listOllama(fetch, standIn.base)), ...(await listLmStudio(fetch, standIn.base))];
    const found = await confirmedVisionModels(settings(), entries, { fetch, clock: new HandClock() });
    expect(found.map((m) => [m.id, m.thinkingSwitch])).toEqual([
      ["ollama:standin-vision:7b", true],
      ["lmstudio:standin-vision", false],
    ]);
    const off = settings((s) => {
      s.modelProviders = { ollama: { enabled: false, baseUrl: standIn.base }, lmstudio: { enabled: true, baseUrl: standIn.base.replace("127.0.0.1", "192.0.2.1") } };
    });
    await post("/reset", {});
    expect(await confirmedVisionModels(off, entries, { fetch, clock: new HandClock() })).toEqual([]);
    expect(await requests()).toEqual([]);
  });
});

describe("the analysis request", () => {
  test.each([
    ["ollama:standin-vision:7b", "/api/chat", false],
    ["lmstudio:standin-vision", "/v1/chat/completions", null],
  ])("%s gets only the images and the question, no history or tools, at temperature 0", async (modelId, route, think) => {
    const analysis = await analyse(request(modelId));
    expect(seen(analysis.text)).toEqual({
      roles: ["system", "user"],
      images: 2,
      texts: [ANALYSER_INSTRUCTION, "Что на схеме?"],
      tools: false,
      temperature: 0,
      maxTokens: 1536,
      think, // "auto" turns thinking off only where the model has a switch
    });
    expect(await chats()).toEqual([route]);
  });

  test("thinking on and the limits are sent as chosen", async () => {
    const analysis = await analyse(request("ollama:standin-vision:7b", { options: { thinking: "on", maxOutputTokens: 4096, timeLimitSeconds: 300 } }));
    expect(seen(analysis.text)).toMatchObject({ think: true, maxTokens: 4096 });
  });

  test("the description is passed on, or the reply is given to the vision model", () => {
    const passed = passDescription({ modelId: "ollama:standin-vision:7b", text: "Две стрелки и подпись «вход»." });
    expect(passed.visionContext).toEqual({ mode: "description", source: "ollama:standin-vision:7b", text: "Две стрелки и подпись «вход»." });
    expect(passed.replyNote).toContain("получила только их описание");
    expect(passed.replyNote).toContain("standin-vision:7b");
    expect(switchReplyToVlm("lmstudio:standin-vision")).toEqual({ modelId: "lmstudio:standin-vision" });
  });
});

describe("refusals and failures", () => {
  const CONSENT = ["vision_consent_required", "Нужен подтверждённый выбор локальной VLM."];
  const DISABLED = ["provider_disabled", "Облачные модели выключены. Включите их в настройках или выберите локальную модель."];
  const cloudOn = (s: SettingsRecord) => {
    s.capabilities.networkAccess = true;
    s.modelProviders = { ...(s.modelProviders as object), api: { enabled: true, baseUrl: `${standIn.base}/v1` } };
  };

  test.each<[string, Partial<AnalyseRequest>, string[], string[]]>([
    ["without the user's consent", { consent: false }, CONSENT, []],
    ["a cloud model while cloud models are off", { modelId: "api:standin-model" }, DISABLED, []],
    ["a cloud model while cloud models are on", { modelId: "api:standin-model", settings: settings(cloudOn) }, CONSENT, []],
    [
      "a local provider that is switched off",
      { settings: settings((s) => void ((s.modelProviders as Record<string, unknown>).ollama = { enabled: false, baseUrl: standIn.base })) },
      ["provider_disabled", "Провайдер выключен."],
      [],
    ],
    [
      "a local provider on another machine",
      { settings: settings((s) => void ((s.modelProviders as Record<string, unknown>).ollama = { enabled: true, baseUrl: "http://192.0.2.1:11434" })) },
      CONSENT,
      [],
    ],
    ["a model without vision", { modelId: "ollama:standin-llama:8b" }, CONSENT, ["/api/show"]],
    ["a model its server does not know", { modelId: "ollama:gone:1b" }, ["vision_check_failed", "Не удалось проверить локальную модель. Изображения не отправлены."], ["/api/show"]],
    [
      "thinking off for a model without a thinking switch",
      { modelId: "lmstudio:standin-vision", options: { thinking: "off" } },
      ["vision_option_invalid", "Для этой модели не подтверждён переключатель thinking. Используйте режим по умолчанию."],
      ["/api/v0/models/standin-vision"],
    ],
    ["an output limit out of bounds", { options: { maxOutputTokens: 4097 } }, ["vision_option_invalid", "Лимит анализа должен быть от 256 до 4096 токенов."], []],
    ["a time limit out of bounds", { options: { timeLimitSeconds: 0 } }, ["vision_option_invalid", "Время анализа должно быть от 1 до 300 секунд."], []],
  ])("%s is refused before any image is sent", async (_name, change, [code, message], asked) => {
    await expect(analyse({ ...request("ollama:standin-vision:7b"), ...change })).rejects.toMatchObject({ code, message });
    expect(await requests()).toEqual(asked);
  });

  test.each([
    [
      "an answer cut by the output limit",
      { lines: [{ message: { content: "Слева стрелка" }, done: false }, { message: { content: "" }, done: true, done_reason: "length" }] },
      ["vision_output_exhausted", "VLM исчерпала лимит ответа. Незавершённое описание не передано. Попробуйте меньший фрагмент изображения или другую VLM."],
    ],
    [
      "a description over the size cap",
      { lines: [{ message: { content: "x".repeat(MAX_DESCRIPTION_CHARS + 1) }, done: false }, { message: { content: "" }, done: true, done_reason: "stop" }] },
      ["vision_description_too_large", "Описание изображения превысило допустимый размер."],
    ],
  ])("%s is not passed on", async (_name, answer, [code, message]) => {
    await post("/script", { path: "/api/chat", mode: "sequence", answers: [answer] });
    await expect(analyse(request("ollama:standin-vision:7b"))).rejects.toMatchObject({ code, message });
  });

  test("a description exactly at the size cap is passed on", async () => {
    const text = "x".repeat(MAX_DESCRIPTION_CHARS);
    await post("/script", { path: "/api/chat", mode: "sequence", answers: [{ lines: [{ message: { content: text }, done: true, done_reason: "stop" }] }] });
    expect((await analyse(request("ollama:standin-vision:7b"))).text).toBe(text);
  });
});

describe("limits on the clock", () => {
  test("a model check without an answer for 5 seconds fails and sends no image", async () => {
    await post("/script", { path: "/api/show", mode: "hold", answer: { status: 200, body: {} } });
    const clock = new HandClock();
    let settled = false;
    const pending = analyse(request("ollama:standin-vision:7b"), clock).finally(() => (settled = true));
    pending.catch(() => undefined);
    await until(async () => (await requests()).includes("/api/show"), "the model check");
    clock.advance(CHECK_LIMIT_MS - 1);
    await until(async () => (await fetch(`${standIn.control}/requests`)).ok, "a round trip");
    expect(settled).toBe(false);
    clock.advance(1);
    await expect(pending).rejects.toMatchObject({ code: "vision_check_failed", message: "Не удалось проверить локальную модель. Изображения не отправлены." });
    await post("/release", { path: "/api/show" });
    expect(await chats()).toEqual([]);
  });

  test("an analysis past its time limit fails, drops the request and passes nothing", async () => {
    await post("/script", { path: "/api/chat", mode: "hold", answer: { lines: [{ message: { content: "поздно" }, done: true, done_reason: "stop" }] } });
    const clock = new HandClock();
    let settled = false;
    const pending = analyse(request("ollama:standin-vision:7b", { options: { timeLimitSeconds: 30 } }), clock).finally(() => (settled = true));
    pending.catch(() => undefined);
    await until(async () => (await requests()).includes("/api/chat"), "the analysis request");
    clock.advance(29_999);
    await until(async () => (await fetch(`${standIn.control}/requests`)).ok, "a round trip");
    expect(settled).toBe(false);
    clock.advance(1);
    await expect(pending).rejects.toMatchObject({
      code: "vision_timeout",
      message: "Локальный анализ превысил лимит времени. Описание не передано. Попробуйте меньше изображений или другую VLM.",
    });
    await until(async () => ((await (await fetch(`${standIn.control}/closed`)).json()) as { path: string }[]).some((c) => c.path === "/api/chat"), "the dropped request");
  });
});

describe("options", () => {
  test.each<[string, number, boolean]>([
    ["maxOutputTokens", 255, false],
    ["maxOutputTokens", 256, true],
    ["maxOutputTokens", 4096, true],
    ["maxOutputTokens", 4097, false],
    ["maxOutputTokens", 1536.5, false],
    ["maxOutputTokens", Number.NaN, false],
    ["timeLimitSeconds", 0, false],
    ["timeLimitSeconds", 1, true],
    ["timeLimitSeconds", 300, true],
    ["timeLimitSeconds", 301, false],
  ])("%s %s is accepted: %s", (field, value, ok) => {
    expect(optionProblems({ ...DEFAULT_VISION_OPTIONS, [field]: value }, false).length === 0).toBe(ok);
  });

  test.each<[ThinkingMode, boolean, boolean, boolean | undefined]>([
    ["auto", false, true, undefined],
    ["auto", true, true, false],
    ["default", true, true, undefined],
    ["on", false, false, true],
    ["off", false, false, false],
    ["on", true, true, true],
    ["off", true, true, false],
  ])("thinking %s with a switch %s: accepted %s, sent %s", (mode, hasSwitch, ok, sent) => {
    expect(optionProblems({ ...DEFAULT_VISION_OPTIONS, thinking: mode }, hasSwitch).length === 0).toBe(ok);
    expect(thinkFlag(mode, { thinkingSwitch: hasSwitch })).toBe(sent);
  });

  test("the defaults", () => {
    expect(DEFAULT_VISION_OPTIONS).toEqual({ thinking: "auto", maxOutputTokens: 1536, timeLimitSeconds: 120 });
  });
});
