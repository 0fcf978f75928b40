// @vitest-environment node
// The model-call client against the OpenAI-compatible stand-in on loopback
// (its chat completions, Ollama and LM Studio routes and scripted faults).
import { describe, expect, test } from "vitest";
import { useOpenAiStandIn } from "../../../test/openai-standin";
import { defaultSettings } from "../../settings/record";
import type { Clock } from "../clock";
import { listLmStudio, listOllama, ollamaNeedsLoad } from "../lists";
import type { ProviderId } from "../providers";
import { AdjustmentStore } from "./adjustments";
import { modelStep, type Delta, type StepRequest } from "./step";

const standIn = useOpenAiStandIn();

const script = (pathName: string, answers: unknown[]) =>
  fetch(`${standIn.control}/script`, { method: "POST", body: JSON.stringify({ path: pathName, mode: "sequence", answers }) });
const requests = async (pathName: string) =>
  ((await (await fetch(`${standIn.control}/requests`)).json()) as { url: string; body: string; headers: [string, string][] }[])
    .filter((r) => r.url === pathName)
    .map((r) => ({ ...r, json: JSON.parse(r.body || "null") }));

class FakeClock implements Clock {
  t = 0;
  waits: number[] = [];
  now = () => this.t;
  sleep = async (ms: number) => {
    this.waits.push(ms);
    this.t += ms;
  };
}

function request(provider: ProviderId, extra: Partial<StepRequest> = {}): StepRequest {
  const settings = defaultSettings();
  settings.capabilities.networkAccess = true;
  return {
    settings,
    provider,
    model: "standin-model",
    endpoint: { base: provider === "ollama" ? standIn.base : `${standIn.base}/v1`, headers: {}, agent: false, loopbackProxy: false },
    key: provider === "api" ? "sk-standin-key" : null,
    messages: [{ role: "user", content: "hi" }],
    contextSize: 32768,
    ...extra,
  };
}

const chunk = (delta: object, finish: string | null = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });
const run = (r: StepRequest, clock = new FakeClock(), adjustments = new AdjustmentStore()) => modelStep(r, { fetch, clock, adjustments });

describe("one streamed step from each server", () => {
  test.each<[ProviderId]>([["api"], ["lmstudio"]])("%s: chat completions with a tool call split over events", async (provider) => {
    const deltas: Delta[] = [];
    const result = await run(request(provider, { onDelta: (d) => deltas.push(d) }));
    expect([result.text, result.toolCalls, result.finishReason]).toEqual(["Hello, world", [{ id: "call_1", name: "get_weather", arguments: '{"city":"Paris"}' }], "tool_calls"]);
    expect(deltas.filter((d) => d.kind === "text").length).toBe(2);
    const [sent] = await requests("/v1/chat/completions");
    expect(sent.headers.find(([k]) => k === "authorization")?.[1]).toBe(provider === "api" ? "Bearer sk-standin-key" : undefined);
  });

  test("ollama: NDJSON chat with a tool call", async () => {
    const result = await run(request("ollama", { model: "standin-llama:8b", tools: [{ type: "function", function: { name: "get_weather" } }] }));
    expect([result.text, result.toolCalls.map((c) => [c.name, c.arguments])]).toEqual(["Hello", [["get_weather", '{"city":"Paris"}']]]);
    const [sent] = await requests("/api/chat");
    expect(sent.json.options.num_ctx).toBe(32768);
  });

  test("the Ollama and LM Studio lists", async () => {
    expect((await listOllama(fetch, standIn.base)).map((m) => [m.id, m.context_size, m.parameters])).toEqual([
      ["ollama:standin-llama:8b", 8192, "8B"],
      ["ollama:standin-vision:7b", 16384, "7B"],
    ]);
    expect((await listLmStudio(fetch, standIn.base)).map((m) => [m.id, m.context_size, m.capabilities])).toEqual([
      ["lmstudio:standin-lm", 16384, []],
      ["lmstudio:standin-vision", 8192, ["vision"]],
    ]);
  });

  test("an Ollama model missing from the running ones waits for a load", async () => {
    expect(await ollamaNeedsLoad(fetch, standIn.base, "standin-llama:8b")).toBe(false);
    expect(await ollamaNeedsLoad(fetch, standIn.base, "other:1b")).toBe(true);
    expect(await ollamaNeedsLoad(fetch, "http://127.0.0.1:9", "standin-llama:8b")).toBe(true);
  });
});

describe("faults", () => {
  const ok = { events: [chunk({ content: "ok" }), chunk({}, "stop")] };

  test("max_tokens 8192 for 16,384 is retried with 8,192", async () => {
    await script("/v1/chat/completions", [{ status: 400, body: { error: { message: "max_tokens: 16384 > 8192, which is the maximum allowed" } } }, ok]);
    await run(request("api", { maxOutput: 16384 }));
    expect((await requests("/v1/chat/completions")).map((r) => r.json.max_completion_tokens)).toEqual([16384, 8192]);
  });

  test.each<[string, string, (b: any) => unknown]>([
    ["tool_choice", "tool_choice 'required' is not supported", (b) => b.tool_choice],
    ["reasoning", "Unrecognized request argument supplied: reasoning_effort", (b) => b.reasoning_effort],
    ["tools", "registry.ollama.ai/library/x does not support tools", (b) => b.tools],
  ])("a refused %s is dropped for the retry", async (_name, message, pick) => {
    await script("/v1/chat/completions", [{ status: 400, body: { error: { message } } }, ok]);
    const result = await run(request("api", { tools: [{ type: "function", function: { name: "t" } }], toolChoice: "required", reasoningEffort: "low" }));
    expect(result.text).toBe("ok");
    expect((await requests("/v1/chat/completions")).map((r) => pick(r.json) !== undefined)).toEqual([true, false]);
  });

  test("429 with Retry-After 2 is tried once more after 2 s of the clock", async () => {
    await script("/v1/chat/completions", [{ status: 429, headers: { "retry-after": "2" }, body: { error: { message: "slow down" } } }, ok]);
    const clock = new FakeClock();
    expect((await run(request("api"), clock)).text).toBe("ok");
    expect(clock.waits).toEqual([2000]);
  });

  test("a stream cut after visible text fails as incomplete without a retry", async () => {
    await script("/v1/chat/completions", [{ events: [chunk({ content: "part" })], cut: true }, ok]);
    await expect(run(request("api"))).rejects.toMatchObject({ code: "incomplete_stream" });
    expect(await requests("/v1/chat/completions")).toHaveLength(1);
  });

  test("a stream cut before any output is retried", async () => {
    await script("/v1/chat/completions", [{ events: [chunk({ role: "assistant" })], cut: true }, ok]);
    const clock = new FakeClock();
    expect((await run(request("api"), clock)).text).toBe("ok");
    expect(clock.waits).toEqual([1000]);
  });

  test("413 naming 16,384 stores the window and the next step is fitted to it", async () => {
    await script("/v1/chat/completions", [{ status: 413, body: { error: { message: "context window is 16384 tokens" } } }, ok, ok]);
    const adjustments = new AdjustmentStore();
    const windows: number[] = [];
    const r = request("lmstudio", { onBudget: (b) => windows.push(b.contextSize) });
    await run(r, new FakeClock(), adjustments);
    await run(r, new FakeClock(), adjustments);
    expect(windows).toEqual([32768, 16384, 16384]);
  });

  test("500 is tried three times", async () => {
    await script("/v1/chat/completions", [{ status: 500, body: {} }, { status: 500, body: {} }, { status: 500, body: {} }]);
    const clock = new FakeClock();
    await expect(run(request("api"), clock)).rejects.toMatchObject({ code: "provider_unavailable" });
    expect([(await requests("/v1/chat/completions")).length, clock.waits]).toEqual([3, [1000, 2000]]);
  });

  test("an error event and Ollama's zero creation time", async () => {
    await script("/v1/chat/completions", [{ events: [{ error: { message: "upstream exploded" } }] }]);
    await expect(run(request("api"))).rejects.toThrow("Провайдер сообщил об ошибке в потоке ответа: upstream exploded");
    await script("/api/chat", [{ lines: [{ created_at: "0001-01-01T00:00:00Z", message: { content: "" }, done: true }] }]);
    await expect(run(request("ollama"))).rejects.toMatchObject({ code: "context_overflow" });
  });
});
