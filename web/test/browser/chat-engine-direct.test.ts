// The chat engine's direct path in the page: with no kernel command on the
// bridge the reply streams straight from the model (the OpenAI-compatible
// stand-in, reached across origins), reasoning and text into one reply.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage, WORKSPACE } from "./harness";
import { startOpenAiStandIn, type OpenAiStandIn } from "../openai-standin";

const harness = new BrowserHarness();
let standIn: OpenAiStandIn | undefined;
let p: FakePage;

beforeAll(async () => {
  await harness.start();
  standIn = await startOpenAiStandIn(["--cors", harness.origin]);
  p = await harness.open("", WORKSPACE);
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  p.assertClean();
  await harness.stop();
  await standIn?.stop();
});

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
const moduleUrl = (source: string) => `${harness.origin}/${manifest()[source].file}`;
const chunk = (delta: object, finish: string | null = null) => ({ choices: [{ index: 0, delta, finish_reason: finish }] });

test("without the kernel command a reply streams from the model, reasoning first", async () => {
  await fetch(`${standIn!.control}/script`, {
    method: "POST",
    body: JSON.stringify({
      path: "/v1/chat/completions",
      mode: "sequence",
      answers: [{ events: [chunk({ reasoning_content: "Думаю " }), chunk({ reasoning_content: "о задаче." }), chunk({ content: "Ответ " }), chunk({ content: "готов." }), chunk({}, "stop")] }],
    }),
  });
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`Promise.all([import(${JSON.stringify(moduleUrl("src/chat/engine/index.ts"))}), import(${JSON.stringify(moduleUrl("src/models/call/index.ts"))})]).then(([chat, call]) => {
    const settings = call.defaultSettings();
    settings.capabilities.networkAccess = true;
    const adjustments = new call.AdjustmentStore();
    const request = { settings, provider: "api", model: "standin-model", endpoint: { base: ${JSON.stringify(`${standIn!.base}/v1`)}, headers: {}, agent: false, loopbackProxy: false }, key: "sk-standin-key", contextSize: 32768 };
    const events = [];
    const drawn = [];
    const engine = chat.createChatEngine({
      chatId: "chat-direct",
      accountId: "acc",
      storageKey: "k-direct",
      clock: call.systemClock,
      bridge: {},
      direct: (turn) => ({
        tools: [],
        step: (messages, tools, options) =>
          call.modelStep(
            { ...request, messages, tools, temperature: options.temperature, signal: turn.signal, onDelta: (d) => (d.kind === "text" ? turn.onText(d.text) : d.kind === "reasoning" ? turn.onReasoning(d.text) : undefined) },
            { fetch: (...args) => fetch(...args), clock: call.systemClock, adjustments },
          ),
        execute: async () => ({ ok: true, text: "" }),
        changes: () => false,
        selfCheck: false,
        ollama: false,
      }),
      store: { write: async () => true },
      model: () => ({ id: "api:standin-model", provider: "api", tools: false }),
      systemMessages: () => [{ role: "system", content: "IDENTITY" }],
      composeApiText: ({ text }) => text,
      materializeOriginals: async (attachments) => attachments,
      notify: (event) => events.push(event),
      onScreen: () => true,
      draw: () => drawn.push(engine.state.messages.at(-1)?.content ?? ""),
    });
    window.__direct = { engine, events, drawn };
    void engine.send("Привет");
  })`);

  const state = () =>
    p.page.evaluate(() => {
      const d = (window as unknown as { __direct: { engine: { state: { isStreaming: boolean; messages: { content: string }[] } }; events: { kind: string }[]; drawn: string[] } }).__direct;
      return JSON.parse(JSON.stringify({ streaming: d.engine.state.isStreaming, messages: d.engine.state.messages, events: d.events, drawn: d.drawn }));
    });
  const done = await until(async () => {
    const now = await state();
    return now.events.length > 0 ? now : null;
  }, "the reply to end", 30000);
  expect(done!.events.map((e: { kind: string }) => e.kind)).toEqual(["completed"]);
  expect(done!.messages.at(-1).content).toBe("<think>Думаю о задаче.</think>Ответ готов.");

  const requests = (await (await fetch(`${standIn!.control}/requests`)).json()) as { url: string; body: string }[];
  const sent = JSON.parse(requests.filter((r) => r.url === "/v1/chat/completions").at(-1)!.body);
  expect(sent.messages).toEqual([
    { role: "system", content: "IDENTITY" },
    { role: "user", content: "Привет" },
  ]);
  expect(sent.temperature).toBe(0.7);
  expect(sent.stream).toBe(true);
});
