// @vitest-environment node
import { describe, expect, test } from "vitest";
import { defaultSettings } from "../../settings/record";
import type { Clock } from "../clock";
import type { ProviderId } from "../providers";
import { AdjustmentStore } from "./adjustments";
import { httpError, streamError } from "./errors";
import { droppedNote, fitContext, SHORTENED_MARK } from "./fit";
import { retryDelayMs } from "./retry";
import { modelStep, type Delta, type StepRequest } from "./step";
import { NdjsonParser, SseParser } from "./stream";
import { estimatePrompt, textTokens, type ChatMessage } from "./tokens";

describe("token estimate", () => {
  test.each([
    ["ascii", "abcdefghij", false, 3],
    ["cyrillic, cloud rate", "привет", false, 6 * 0.345],
    ["cyrillic, local rate", "привет", true, 3],
    ["cjk", "你好世界", false, 4],
    ["surrogate pair counts once", "😀😀", false, 2],
    ["mixed", "a я 你", true, 0.3 * 3 + 0.5 + 1],
  ])("%s", (_name, text, local, tokens) => {
    expect(textTokens(text, local)).toBeCloseTo(tokens, 6);
  });

  test("messages add 16 each, images count their reserve and not their data, calibration scales text and tools", () => {
    const image: ChatMessage = { role: "user", content: [{ type: "image_url", image_url: { url: "data:image/png;base64," + "A".repeat(100_000) } }] };
    const plain = estimatePrompt([{ role: "user", content: "" }], [], { local: false });
    expect(plain.promptTokens).toBe(Math.ceil(textTokens(JSON.stringify({ role: "user", content: "" }), false) + 16));
    const withImage = estimatePrompt([image], [{ name: "t" }], { local: false, imageReserve: 1000 });
    expect([withImage.imageCount, withImage.visionTokens]).toEqual([1, 1000]);
    expect(withImage.textTokens).toBeLessThan(100);
    const scaled = estimatePrompt([image], [{ name: "t" }], { local: false, imageReserve: 1000, calibration: 16 });
    expect(scaled.visionTokens).toBe(1000);
    expect(scaled.toolTokens).toBeGreaterThan(withImage.toolTokens * 15);
  });

  test.each([0.5, 16.5, Number.NaN])("calibration %s is refused", (calibration) => {
    expect(() => estimatePrompt([], [], { local: true, calibration })).toThrow("Недопустимая калибровка контекста.");
  });
  test.each([1, 16])("calibration %s is accepted", (calibration) => {
    expect(() => estimatePrompt([], [], { local: true, calibration })).not.toThrow();
  });
});

const turn = (question: string, answer: string): ChatMessage[] => [
  { role: "user", content: question },
  { role: "assistant", content: answer },
];

describe("context fitting", () => {
  test("fits untouched when there is room; window falls back to 4,096 with a quarter for output", () => {
    const { budget, messages } = fitContext({ messages: turn("hi", "hello"), tools: [], local: true });
    expect(messages).toHaveLength(2);
    expect([budget.contextSize, budget.contextSource, budget.outputTokens, budget.safetyTokens, budget.droppedTurns]).toEqual([4096, "fallback", 1024, 205, 0]);
  });

  test("oldest turns go first, the newest answered one is spared, and the model is told", () => {
    const messages: ChatMessage[] = [
      { role: "system", content: "sys" },
      ...turn("q1 " + "x".repeat(3000), "a1 " + "x".repeat(3000)),
      ...turn("q2", "a2 the newest answer"),
      { role: "user", content: "q3 " + "y".repeat(6000) },
      { role: "user", content: "q4 now" },
    ];
    const { messages: fitted, budget } = fitContext({ messages, tools: [], local: false, contextSize: 2500, maxOutput: 500 });
    const texts = fitted.map((m) => String(m.content).slice(0, 3));
    expect(texts).toEqual(["sys", "Для", "q2", "a2 ", "q4 "]);
    expect(fitted[1].content).toBe(droppedNote(2));
    expect([budget.droppedTurns, budget.removedMessages]).toEqual([2, 3]);
  });

  test("runtime and LM Studio get the note inside the single system message", () => {
    const messages = [{ role: "system", content: "sys" }, ...turn("q1 " + "x".repeat(6000), "a1"), ...turn("q2", "a2"), { role: "user", content: "q3" }] as ChatMessage[];
    const { messages: fitted } = fitContext({ messages, tools: [], local: true, contextSize: 2048, maxOutput: 256, singleSystem: true });
    expect(fitted.filter((m) => m.role === "system")).toHaveLength(1);
    expect(fitted[0].content).toBe(`sys\n\n${droppedNote(1)}`);
  });

  test("the spared answer is shortened, never below 1,200 characters, before its turn is dropped", () => {
    const long = "a".repeat(9000);
    const { messages: fitted, budget } = fitContext({ messages: [...turn("q", long), { role: "user", content: "now" }], tools: [], local: false, contextSize: 2600, maxOutput: 256 });
    const answer = String(fitted[1].content);
    expect(answer.endsWith(SHORTENED_MARK)).toBe(true);
    expect(answer.length - SHORTENED_MARK.length).toBeGreaterThanOrEqual(1200);
    expect(answer.length).toBeLessThan(9000);
    expect([budget.shortenedMessages, budget.droppedTurns]).toEqual([1, 0]);

    const tight = fitContext({ messages: [...turn("q", long), { role: "user", content: "now" }], tools: [], local: false, contextSize: 700, maxOutput: 256 });
    expect(tight.messages.map((m) => m.content)).toEqual([droppedNote(1), "now"]);
  });

  test("what cannot fit fails with its numbers and carries the budget", () => {
    let error: any;
    try {
      fitContext({ messages: [{ role: "user", content: "z".repeat(20000) }], tools: [], local: false, contextSize: 4096, maxOutput: 1000 });
    } catch (e) {
      error = e;
    }
    expect(error.code).toBe("context_budget_exceeded");
    expect(error.message).toMatch(/^Обязательный контекст не помещается: оценка запроса \d+, резерв ответа 1000, запас 205, окно 4096 токенов\. Уже выполненные/);
    expect(error.extra.budget.contextSize).toBe(4096);
  });

  test("automatic output sizing shrinks the reserve to what is left", () => {
    const { budget } = fitContext({ messages: [{ role: "user", content: "z".repeat(8000) }], tools: [], local: true, contextSize: 4096, maxOutput: 2048, autoOutput: true });
    expect(budget.outputAdjusted).toBe(true);
    expect(budget.requestedOutputTokens).toBe(2048);
    expect(budget.outputTokens).toBe(4096 - budget.promptTokens - 205);
  });
});

describe("provider errors", () => {
  const sent = { toolChoice: true, tools: true, reasoning: true, outputLimit: 16384, assumedWindow: 32768 };
  test.each<[number, string, string, string, unknown?]>([
    [401, '{"error":{"message":"bad key sk-abcdefgh123 sent"}}', "provider_error", "Провайдер отказал в доступе (HTTP 401); проверьте ключ и права на модель: «bad key [ключ скрыт] sent»"],
    [403, "", "provider_error", "Провайдер отказал в доступе (HTTP 403); проверьте ключ и права на модель."],
    [402, "", "provider_quota", "Провайдер сообщил об исчерпанной квоте или балансе (HTTP 402)."],
    [429, "insufficient balance", "provider_quota", "Провайдер сообщил об исчерпанной квоте или балансе (HTTP 429): «insufficient balance»"],
    [429, "", "provider_unavailable", "Провайдер ограничил частоту запросов (HTTP 429)."],
    [503, "Authorization: Bearer abc.def", "provider_unavailable", "Провайдер временно недоступен (HTTP 503): «Authorization: Bearer [скрыто]»"],
    [400, "tool_choice is not supported", "provider_parameter_rejected", "Провайдер не принял принудительный выбор инструмента (HTTP 400): «tool_choice is not supported»", { kind: "omit_tool_choice" }],
    [400, "this model does not support tools", "tools_unsupported", "Модель не поддерживает вызов инструментов у этого провайдера. Выберите другую модель или обычный чат: «this model does not support tools»", { kind: "omit_tools" }],
    [404, "model gpt-x not found", "model_not_found", "Провайдер не нашёл модель (HTTP 404): «model gpt-x not found»"],
    [404, "", "provider_error", "Адрес провайдера не найден (HTTP 404)."],
    [413, "maximum context length is 16384 tokens", "provider_parameter_rejected", "Окно модели меньше заявленного (HTTP 413): «maximum context length is 16384 tokens»", { kind: "context_limit", size: 16384 }],
    [413, "too large", "context_overflow", "Запрос не поместился в окно модели (HTTP 413): «too large»"],
    [400, "unknown parameter reasoning_effort", "provider_parameter_rejected", "Провайдер не принял настройку рассуждения (HTTP 400): «unknown parameter reasoning_effort»", { kind: "omit_reasoning" }],
    [400, "max_tokens must be at most 8192", "provider_parameter_rejected", "Провайдер не принял лимит ответа (HTTP 400): «max_tokens must be at most 8192»", { kind: "output_cap", tokens: 8192 }],
    [400, "max_tokens is too large", "provider_parameter_rejected", "Провайдер не принял лимит ответа (HTTP 400): «max_tokens is too large»", { kind: "output_cap", tokens: 8192 }],
    [418, "teapot", "provider_error", "Провайдер отклонил запрос (HTTP 418): «teapot»"],
  ])("%d %s", (status, body, code, message, adjustment) => {
    const error = httpError({ status, body, key: "mine" }, sent);
    expect([error.code, error.message, error.adjustment]).toEqual([code, message, adjustment]);
  });

  test("429 names the wait the provider asks for", () => {
    expect(httpError({ status: 429, body: "", retryAfterSeconds: 7 }, sent).message).toBe(
      "Провайдер ограничил частоту запросов (HTTP 429). Провайдер просит подождать 7 с.",
    );
  });

  test.each([
    [{ status: 500, supplier: "Acme", code: "overloaded", reason: "busy", traceId: "t-1" }, "provider_stream_error", "Провайдер временно не смог ответить. Задача сохранена; можно продолжить с текущего шага. Поставщик модели: Acme. Код: overloaded. Причина: busy. Trace ID: t-1."],
    [{ code: "rate_limit_exceeded" }, "provider_stream_error", "Провайдер ограничил частоту запросов к модели. Задача сохранена; продолжите через минуту или выберите другую модель. Код: rate_limit_exceeded."],
    [{ status: 401, reason: "key sk-abcdefgh999 revoked" }, "provider_error", "Провайдер отказал в доступе. Проверьте ключ и права на модель. Причина: key [ключ скрыт] revoked."],
    [{ code: "content_filter" }, "provider_error", "Провайдер отклонил запрос по правилам обработки содержимого. Код: content_filter."],
    [{ type: "weird" }, "provider_stream_error", "Провайдер сообщил об ошибке во время передачи ответа. Задача сохранена; можно продолжить с текущего шага."],
  ])("stream error %j", (failure, code, text) => {
    const error = streamError(failure);
    expect([error.code, error.message]).toEqual([code, text]);
  });
});

describe("retry schedule", () => {
  test.each([
    [1, false, undefined, 1000],
    [2, false, undefined, 2000],
    [6, false, undefined, 30000],
    [1, true, undefined, 30000],
    [2, true, undefined, 60000],
    [3, true, undefined, 60000],
    [1, true, 2, 2000],
    [1, true, 60, 60000],
    [1, true, 61, 30000],
  ])("attempt %d rate limited %s retry-after %s → %d ms", (attempt, limited, after, ms) => {
    expect(retryDelayMs(attempt, limited, after)).toBe(ms);
  });
});

describe("stream framing survives any split", () => {
  const sse = 'event: message\r\ndata: {"a":"при"}\r\n\r\n: comment\ndata: line1\ndata: line2\n\ndata: [DONE]\n\n';
  test.each([1, 2, 3, 5, 7, 64])("SSE in %d-byte pieces", (size) => {
    const bytes = new TextEncoder().encode(sse);
    const parser = new SseParser();
    const events = [];
    for (let i = 0; i < bytes.length; i += size) events.push(...parser.push(bytes.slice(i, i + size)));
    events.push(...parser.end());
    expect(events.map((e) => e.data)).toEqual(['{"a":"при"}', "line1\nline2", "[DONE]"]);
  });

  test("NDJSON without a final newline", () => {
    const parser = new NdjsonParser();
    expect([...parser.push('{"a":1}\n{"b"'), ...parser.push(":2}\n\n{}"), ...parser.end()]).toEqual(['{"a":1}', '{"b":2}', "{}"]);
  });
});

// A scripted provider: each request takes the next answer.
type Scripted = { status?: number; body?: string; headers?: Record<string, string>; chunks?: string[] };

function scriptedFetch(answers: Scripted[]) {
  const requests: { url: string; body: any }[] = [];
  const fetcher = (async (url: string, init?: RequestInit) => {
    requests.push({ url, body: init?.body ? JSON.parse(String(init.body)) : null });
    const next = answers.shift();
    if (!next) throw new TypeError("no more answers");
    if (next.chunks) {
      const stream = new ReadableStream({
        start(controller) {
          for (const chunk of next.chunks!) controller.enqueue(new TextEncoder().encode(chunk));
          controller.close();
        },
      });
      return new Response(stream, { status: 200, headers: { "content-type": "text/event-stream" } });
    }
    return new Response(next.body ?? "", { status: next.status ?? 200, headers: next.headers });
  }) as unknown as typeof fetch;
  return { fetcher, requests };
}

class FakeClock implements Clock {
  t = 0;
  waits: number[] = [];
  now = () => this.t;
  sleep = async (ms: number) => {
    this.waits.push(ms);
    this.t += ms;
  };
}

const sseText = (...texts: string[]) => [
  ...texts.map((t) => `data: ${JSON.stringify({ choices: [{ delta: { content: t } }] })}\n\n`),
  `data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "stop" }] })}\n\ndata: [DONE]\n\n`,
];

function stepRequest(provider: ProviderId, extra: Partial<StepRequest> = {}): StepRequest {
  const settings = defaultSettings();
  settings.capabilities.networkAccess = true;
  return {
    settings,
    provider,
    model: "m",
    endpoint: { base: "http://127.0.0.1:9/v1", headers: {}, agent: false, loopbackProxy: false },
    key: "sk-test-key-1",
    messages: [{ role: "user", content: "hi" }],
    contextSize: 32768,
    ...extra,
  };
}

describe("model step", () => {
  test("streams text deltas and sends the bearer key", async () => {
    const { fetcher, requests } = scriptedFetch([{ chunks: sseText("Hel", "lo") }]);
    const deltas: Delta[] = [];
    const result = await modelStep(stepRequest("api", { onDelta: (d) => deltas.push(d) }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() });
    expect(result.text).toBe("Hello");
    expect(deltas).toEqual([{ kind: "text", text: "Hel" }, { kind: "text", text: "lo" }]);
    expect(requests[0].url).toBe("http://127.0.0.1:9/v1/chat/completions");
    expect(requests[0].body.stream).toBe(true);
  });

  test("a refused output limit of 16,384 is retried with 8,192", async () => {
    const { fetcher, requests } = scriptedFetch([{ status: 400, body: '{"error":{"message":"max_tokens must be <= 8192"}}' }, { chunks: sseText("ok") }]);
    await modelStep(stepRequest("kavorent", { maxOutput: 16384 }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() });
    expect(requests.map((r) => r.body.max_tokens)).toEqual([16384, 8192]);
  });

  test.each<[string, string, (b: any) => unknown]>([
    ["tool_choice", "tool_choice is not supported", (b) => b.tool_choice],
    ["reasoning", "unrecognized parameter reasoning_effort", (b) => b.reasoning_effort],
    ["tools", "model does not support tools", (b) => b.tools],
  ])("a refused %s is left out of the retry and of later steps", async (_name, message, pick) => {
    const adjustments = new AdjustmentStore();
    const { fetcher, requests } = scriptedFetch([{ status: 400, body: message }, { chunks: sseText("ok") }, { chunks: sseText("again") }]);
    const request = stepRequest("api", { tools: [{ type: "function", function: { name: "t" } }], toolChoice: "required", reasoningEffort: "high" });
    await modelStep(request, { fetch: fetcher, clock: new FakeClock(), adjustments });
    await modelStep(request, { fetch: fetcher, clock: new FakeClock(), adjustments });
    expect(requests.map((r) => pick(r.body) !== undefined)).toEqual([true, false, false]);
  });

  test("429 with Retry-After 2 retries once after 2 s of the clock", async () => {
    const clock = new FakeClock();
    const { fetcher, requests } = scriptedFetch([{ status: 429, headers: { "Retry-After": "2" } }, { chunks: sseText("ok") }]);
    const result = await modelStep(stepRequest("api"), { fetch: fetcher, clock, adjustments: new AdjustmentStore() });
    expect([result.text, requests.length, clock.waits]).toEqual(["ok", 2, [2000]]);
  });

  test("a stream cut after visible text fails without a retry", async () => {
    const { fetcher, requests } = scriptedFetch([{ chunks: ['data: {"choices":[{"delta":{"content":"partial"}}]}\n\n'] }, { chunks: sseText("ok") }]);
    await expect(modelStep(stepRequest("api"), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() })).rejects.toMatchObject({ code: "incomplete_stream" });
    expect(requests).toHaveLength(1);
  });

  test("a cut the caller can void is retried after a reset", async () => {
    const deltas: Delta[] = [];
    const { fetcher } = scriptedFetch([{ chunks: ['data: {"choices":[{"delta":{"content":"partial"}}]}\n\n'] }, { chunks: sseText("ok") }]);
    const result = await modelStep(stepRequest("api", { canVoid: true, onDelta: (d) => deltas.push(d) }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() });
    expect(result.text).toBe("ok");
    expect(deltas.map((d) => d.kind)).toEqual(["text", "reset", "text"]);
  });

  test("a cut before any output is retried", async () => {
    const clock = new FakeClock();
    const { fetcher, requests } = scriptedFetch([{ chunks: [": keep-alive\n\n"] }, { chunks: sseText("ok") }]);
    const result = await modelStep(stepRequest("api"), { fetch: fetcher, clock, adjustments: new AdjustmentStore() });
    expect([result.text, requests.length, clock.waits]).toEqual(["ok", 2, [1000]]);
  });

  test("413 naming 16,384 stores the smaller window and the next step uses it", async () => {
    const adjustments = new AdjustmentStore();
    const { fetcher, requests } = scriptedFetch([
      { status: 413, body: "This model's maximum context length is 16384 tokens" },
      { chunks: sseText("ok") },
      { chunks: sseText("ok") },
    ]);
    const budgets: number[] = [];
    const request = stepRequest("kavorent", { onBudget: (b) => budgets.push(b.contextSize) });
    await modelStep(request, { fetch: fetcher, clock: new FakeClock(), adjustments });
    await modelStep(request, { fetch: fetcher, clock: new FakeClock(), adjustments });
    expect(budgets).toEqual([32768, 16384, 16384]);
    expect(requests.map((r) => r.body.num_ctx)).toEqual([32768, 16384, 16384]);
  });

  test("500 is tried three times with 1 s and 2 s between", async () => {
    const clock = new FakeClock();
    const { fetcher, requests } = scriptedFetch([{ status: 500 }, { status: 500 }, { status: 500 }, { chunks: sseText("never") }]);
    await expect(modelStep(stepRequest("api"), { fetch: fetcher, clock, adjustments: new AdjustmentStore() })).rejects.toMatchObject({ code: "provider_unavailable" });
    expect([requests.length, clock.waits]).toEqual([3, [1000, 2000]]);
  });

  test.each([
    ["an error event", ['data: {"error":{"message":"boom"}}\n\n'], "provider_error", "Провайдер сообщил об ошибке в потоке ответа: boom"],
    ["the length limit", ['data: {"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]}\n\n'], "generation_limit", undefined],
  ])("%s fails the step", async (_name, chunks, code, message) => {
    const { fetcher } = scriptedFetch([{ chunks }]);
    const error = await modelStep(stepRequest("api"), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() }).catch((e) => e);
    expect(error.code).toBe(code);
    if (message) expect(error.message).toBe(message);
  });

  test.each<[string, boolean, boolean]>([
    ["network off", false, false],
    ["local-only storage", true, true],
  ])("with %s a cloud model is refused before any request", async (_name, cloud, localOnly) => {
    const { fetcher, requests } = scriptedFetch([{ chunks: sseText("ok") }]);
    const request = stepRequest("reziv");
    request.settings.capabilities.networkAccess = cloud;
    request.settings.privacy.localStorageOnly = localOnly;
    await expect(modelStep(request, { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() })).rejects.toMatchObject({
      code: "provider_disabled",
      message: "Облачные модели выключены. Включите их в настройках или выберите локальную модель.",
    });
    expect(requests).toHaveLength(0);
  });

  test("Ollama streams NDJSON with tool calls; a zero creation time means the window is too small", async () => {
    const lines = [
      '{"created_at":"2026-01-01T00:00:00Z","message":{"content":"Hi"},"done":false}\n',
      '{"created_at":"2026-01-01T00:00:01Z","message":{"content":"","tool_calls":[{"function":{"name":"read","arguments":{"p":1}}}]},"done":true}\n',
    ];
    const { fetcher, requests } = scriptedFetch([{ chunks: lines }, { chunks: ['{"created_at":"0001-01-01T00:00:00Z","message":{"content":""},"done":true}\n'] }]);
    const ok = await modelStep(stepRequest("ollama", { endpoint: { base: "http://127.0.0.1:9", headers: {}, agent: false, loopbackProxy: false } }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() });
    expect([ok.text, ok.toolCalls]).toEqual(["Hi", [{ id: "call_0", name: "read", arguments: '{"p":1}' }]]);
    expect(requests[0].url).toBe("http://127.0.0.1:9/api/chat");
    expect(requests[0].body.options.num_ctx).toBe(32768);
    const error = await modelStep(stepRequest("ollama", { endpoint: { base: "http://127.0.0.1:9", headers: {}, agent: false, loopbackProxy: false } }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() }).catch((e) => e);
    expect(error.message).toMatch(/^Ollama не смог выполнить запрос: скорее всего, он не помещается в окно модели/);
  });

  test("the Responses API: its URL, instructions, output field, text and a function call", async () => {
    const events = [
      { type: "response.output_text.delta", delta: "Hi" },
      { type: "response.output_item.added", item: { type: "function_call", id: "fc1", call_id: "call_9", name: "read", arguments: "" } },
      { type: "response.function_call_arguments.delta", item_id: "fc1", delta: '{"p":' },
      { type: "response.function_call_arguments.delta", item_id: "fc1", delta: "1}" },
      { type: "response.completed", response: { status: "completed" } },
    ];
    const { fetcher, requests } = scriptedFetch([{ chunks: events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`) }]);
    const result = await modelStep(
      stepRequest("api", { responsesApi: true, maxOutput: 1000, messages: [{ role: "system", content: "be brief" }, { role: "user", content: "hi" }] }),
      { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() },
    );
    expect([result.text, result.toolCalls]).toEqual(["Hi", [{ id: "call_9", name: "read", arguments: '{"p":1}' }]]);
    expect(requests[0].url).toBe("http://127.0.0.1:9/v1/responses");
    expect(requests[0].body).toMatchObject({ instructions: "be brief", input: [{ role: "user", content: "hi" }], max_output_tokens: 1000, stream: true });
  });

  test("the runtime in automatic context mode loads the model and takes the window it reports", async () => {
    const { fetcher, requests } = scriptedFetch([
      { body: JSON.stringify({ current_model: null, context_size: 0 }) },
      { body: JSON.stringify({ status: "loaded", context_size: 12288 }) },
      { chunks: sseText("ok") },
    ]);
    const budgets: number[] = [];
    await modelStep(stepRequest("kavorent", { runtimeAutoContext: true, contextSize: 16384, onBudget: (b) => budgets.push(b.contextSize) }), { fetch: fetcher, clock: new FakeClock(), adjustments: new AdjustmentStore() });
    expect(requests[1]).toEqual({ url: "http://127.0.0.1:9/v1/api/models/m/load", body: { gpu_layers: -1, context_size: 16384, context_mode: "auto" } });
    expect(budgets).toEqual([12288]);
    expect(requests[2].body.zendrik_progress).toBe(true);
  });
});
