// A chat turn run by the chat engine in the page on the engine-backed
// route: the reply streams from a background run of the stand-in engine;
// "Остановить" pauses the run, another text is refused, and "Продолжай."
// continues the same reply to its end.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage, WORKSPACE } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
// The first model request waits here until the run is paused.
let releaseFirst: (answer: unknown) => void = () => undefined;

beforeAll(async () => {
  await harness.start();
  const canned = cannedModel([{ text: "Готово: задача выполнена." }]);
  let opened = 0;
  route = await KernelRoute.start({
    natives: (method, payload) => {
      if (method === "ModelOpen" && (opened += 1) === 1) return new Promise((resolve) => (releaseFirst = resolve));
      return canned(method, payload);
    },
  });
  p = await harness.open("", { ...WORKSPACE, handlers: route.handlers() });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  releaseFirst({ error: "cancelled" });
  p.assertClean();
  await route.stop();
  await harness.stop();
});

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
const moduleUrl = (source: string) => `${harness.origin}/${manifest()[source].file}`;

interface PageEngine {
  state: { isStreaming: boolean; error: string | null; messages: { role: string; content: string; agentRun?: { state?: string } }[] };
  events: { kind: string }[];
}
const engineState = () =>
  p.page.evaluate(() => {
    const w = window as unknown as { __chat: { engine: { state: PageEngine["state"] }; events: { kind: string }[] } };
    return JSON.parse(JSON.stringify({ state: w.__chat.engine.state, events: w.__chat.events })) as PageEngine;
  });
// Starts a call of the engine without waiting for the turn to end.
const run = (code: string) => p.page.evaluate(`void window.__chat.engine.${code}`);

test("a message runs on the engine; stopping pauses it, only a continuation word continues it", async () => {
  const policy = { mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
  const base = "http://127.0.0.1:9/v1";
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`Promise.all([import(${JSON.stringify(moduleUrl("src/chat/kernel/index.ts"))}), import(${JSON.stringify(moduleUrl("src/chat/engine/index.ts"))}), import(${JSON.stringify(moduleUrl("src/models/call/index.ts"))})]).then(([kernel, chat, call]) => {
    const bridge = window.zendrikDesktop;
    const client = kernel.kernelClientFor((payload) => bridge.agentKernelRequest(payload), {
      status: () => bridge.agentKernelStatus(),
      execute: async () => ({ status: "succeeded", data: "" }),
    });
    const policy = ${JSON.stringify(policy)};
    const events = [];
    const engine = chat.createChatEngine({
      chatId: "chat-engine-1",
      accountId: "acc",
      storageKey: "k-engine",
      clock: call.systemClock,
      bridge,
      kernel: client,
      kernelInput: ({ text }) => ({
        accountId: "acc",
        chatId: "chat-engine-1",
        provider: "api",
        registry: [],
        internetForbidden: false,
        config: { text, modelId: "m", permissionMode: "auto", maxSteps: 4, executionBudget: { version: 2, profile: "normal-v2", modelRequests: 12, httpAttempts: 24, activeMs: 600000, totalTokens: 200000 } },
        permission: policy,
        execution: { internetForbidden: false, policy: () => policy },
        binding: { model: "m", provider: "openai", baseUrl: ${JSON.stringify(base)}, modelSourceUrl: ${JSON.stringify(base)} },
      }),
      store: { write: async () => true },
      model: () => ({ id: "api:m", provider: "api", tools: false }),
      systemMessages: () => [],
      composeApiText: ({ text }) => text,
      materializeOriginals: async (attachments) => attachments,
      notify: (event) => events.push(event),
      onScreen: () => true,
      draw: () => {},
    });
    window.__chat = { engine, events };
  })`);

  await run(`send("Сделай задачу")`);
  await until(() => route.engineNatives.some((native) => native.method === "ModelOpen"), "the run's first model request", 30000);
  expect((await engineState()).state.isStreaming).toBe(true);

  await p.page.evaluate("window.__chat.engine.stop()");
  const paused = await until(async () => {
    const now = await engineState();
    return !now.state.isStreaming && now.state.messages.at(-1)?.agentRun?.state === "paused" ? now : null;
  }, "the run paused", 30000);
  expect(paused!.state.messages.at(-1)).not.toHaveProperty("isError", true);
  expect(paused!.events).toEqual([]);
  releaseFirst({ error: "cancelled" });

  await p.page.evaluate(`window.__chat.engine.send("Сделай другое")`);
  expect((await engineState()).state.error).toBe("Напишите «Продолжай», чтобы продолжить сохранённую работу. Для новой задачи сначала завершите остановленную.");
  expect(route.payloads.filter((payload) => payload.command === "Start")).toHaveLength(1);

  await run(`send("Продолжай.")`);
  const done = await until(async () => {
    const now = await engineState();
    return !now.state.isStreaming && now.events.length > 0 ? now : null;
  }, "the continued run to end", 30000);
  expect(done!.events.map((event) => event.kind)).toEqual(["completed"]);
  expect(route.payloads.filter((payload) => payload.command === "Resume")).toHaveLength(1);
  // The continuation went on in the paused reply.
  expect(done!.state.messages.map((m) => m.role)).toEqual(["user", "user", "assistant"]);
  expect(done!.state.messages.at(-1)!.content).toContain("Готово: задача выполнена.");
  expect(done!.state.messages.at(-1)!.agentRun?.state).toBe("completed");
});
