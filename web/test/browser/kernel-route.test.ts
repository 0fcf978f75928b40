// The engine-backed kernel route: a background run started through the
// page's agent_kernel_request runs on the stand-in engine, its model answered
// by a canned stream, until it ends; agent_kernel_status follows the test.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, WORKSPACE } from "./harness";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { KernelRoute, cannedModel, httpModel } from "./kernel-route";

const scope = { accountId: "acc", workspaceId: "desktop" };
const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ natives: cannedModel([{ text: "all done" }]) });
  p = await harness.open("", { ...WORKSPACE, handlers: route.handlers() });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  p.assertClean();
  await route.stop();
  await harness.stop();
});

// Sends one kernel payload from the page, as the page's own code would.
function kernel(payload: Record<string, unknown>): Promise<{ ok: boolean; value: unknown }> {
  return p.page.evaluate(async (sent) => {
    const bridge = window.zendrikDesktop as unknown as Record<string, (arg: unknown) => Promise<unknown>>;
    try {
      return { ok: true, value: await bridge.agentKernelRequest(sent) };
    } catch (error) {
      return { ok: false, value: error instanceof Error ? error.message : error };
    }
  }, payload);
}

function startPayload(chatId: string, commandId: string, baseUrl = "http://127.0.0.1:9/v1") {
  return {
    command: "Start",
    scope,
    commandId,
    chatId,
    request: {
      text: "hello",
      messages: [],
      tools: [],
      toolRoutes: [],
      binding: { model: "m", provider: "openai", baseUrl, modelSourceUrl: baseUrl },
      assistantId: "a1",
      storageKey: "k1",
    },
    config: {
      modelId: "m",
      profile: { id: "general", reason: "No clear specialist task signals; using the general profile." },
      executor: "background-v1",
      allowedTools: [],
      maxSteps: 4,
      recoverToolErrors: true,
    },
  };
}

async function ended(runId: string) {
  return until(async () => {
    const answer = await kernel({ command: "Snapshot", scope, runId });
    const run = answer.value as { state: string; result: unknown };
    return run.state === "completed" ? run : null;
  }, "the run to end", 30000);
}

test("a background run started from the page ends on the engine", async () => {
  const start = startPayload("chat-1", "0f6a3c1e-8d7b-4a6f-9c2e-1b2a3c4d5e6f");
  const started = await kernel(start);
  expect(started.ok).toBe(true);
  const runId = (started.value as { id: string }).id;

  expect((await ended(runId))?.result).toEqual({ text: "all done" });
  expect(route.engineNatives.map((native) => native.method)).toContain("ModelOpen");

  // The same Start again answers the run it made.
  const again = await kernel(start);
  expect(again).toEqual({ ok: true, value: expect.objectContaining({ id: runId }) });
  expect(route.payloads.map((payload) => payload.command)).toContain("Snapshot");
});

test("the engine's model requests can go to a model served over HTTP", async () => {
  const bodies: string[] = [];
  const server: Server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      bodies.push(body);
      response.writeHead(200, { "content-type": "text/event-stream" });
      for (const piece of ["served ", "over http"])
        response.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`);
      response.end("data: [DONE]\n\n");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    route.natives = httpModel();
    const { port } = server.address() as AddressInfo;
    const started = await kernel(startPayload("chat-2", "2f6a3c1e-8d7b-4a6f-9c2e-1b2a3c4d5e6f", `http://127.0.0.1:${port}/v1`));
    const runId = (started.value as { id: string }).id;
    expect((await ended(runId))?.result).toEqual({ text: "served over http" });
    expect(JSON.parse(bodies[0]).messages).toEqual([{ role: "user", content: "hello" }]);
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
});

test("agent_kernel_status reports background as the test sets it", async () => {
  const status = () =>
    p.page.evaluate(() =>
      (window.zendrikDesktop as unknown as { agentKernelStatus(): Promise<{ background: boolean }> }).agentKernelStatus(),
    );
  expect((await status()).background).toBe(true);
  route.background = false;
  expect((await status()).background).toBe(false);
});
