// A foreground run on the engine-backed route: the page's kernel client
// performs each model step itself through the model-call client, whose
// transport answers canned event streams; the tool call of the first step
// runs through the client's tool work and leads to a second step.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir, until, type FakePage, WORKSPACE } from "./harness";
import { KernelRoute } from "./kernel-route";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
// The revision of every run snapshot the engine answered, in order.
const revisions: number[] = [];
// The most BeginAttempt requests ever in flight together.
let attempting = 0;
let mostAttempting = 0;

beforeAll(async () => {
  await harness.start();
  route = await KernelRoute.start({ background: false, control: { queuedAttempts: 2 } });
  const handlers = route.handlers();
  const request = handlers.agent_kernel_request;
  handlers.agent_kernel_request = async (args) => {
    const begin = (args.payload as { command?: unknown }).command === "BeginAttempt";
    if (begin) mostAttempting = Math.max(mostAttempting, ++attempting);
    const answer = (await Promise.resolve(request(args)).finally(() => begin && attempting--)) as { revision?: unknown; state?: unknown } | null;
    if (typeof answer?.revision === "number" && typeof answer.state === "string") revisions.push(answer.revision);
    return answer;
  };
  p = await harness.open("", { ...WORKSPACE, clock: "paused", handlers });
  await until(async () => {
    await p.page.clock.runFor(20);
    return (await p.page.locator(".workspace").count()) > 0;
  }, "the workspace");
});
afterAll(async () => {
  p.assertClean();
  await route.stop();
  await harness.stop();
});

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
const moduleUrl = (source: string) => `${harness.origin}/${manifest()[source].file}`;

// One streamed chat-completions answer, ended with its finish reason.
function sse(deltas: Record<string, unknown>[], finish: string): string {
  const events = [...deltas.map((delta) => ({ choices: [{ index: 0, delta }] })), { choices: [{ index: 0, delta: {}, finish_reason: finish }] }];
  return events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join("") + "data: [DONE]\n\n";
}

const READ = {
  serverId: "zendrik-project",
  mcpName: "project_read_file",
  sourceIdentity: "x",
  safeName: "project_read_file",
  description: "Reads a file of the project.",
  inputSchema: { type: "object", properties: { path: { type: "string" } } },
  annotations: { readOnlyHint: true },
  builtIn: true,
};
const POLICY = { mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };
const BASE = "http://127.0.0.1:9/v1";

const payloadsOf = (command: string) => route.payloads.filter((payload) => payload.command === command);

test("a foreground run's tool call leads to a further model step, and a queued attempt is asked again every 100 ms", async () => {
  const contract = {
    kind: "task_contract",
    mode: "execute",
    workScale: "simple",
    plan: [{ id: "read", title: "read the file", status: "pending" }],
    requirements: [{ id: "r1", description: "the file is read", verification: "answer" }],
  };
  const review = { kind: "task_review", decision: "completed", nextAction: "", assessments: [{ id: "r1", status: "fulfilled", evidence: [] }] };
  // The task's contract, a step with a tool call, the answer, its review.
  const replies = [
    sse([{ content: JSON.stringify(contract) }], "stop"),
    sse([{ tool_calls: [{ index: 0, id: "call-1", function: { name: "project_read_file", arguments: '{"path":"src/a.ts"}' } }] }], "tool_calls"),
    sse([{ content: "Файл " }, { content: "прочитан." }], "stop"),
    sse([{ content: JSON.stringify(review) }], "stop"),
  ];
  const input = {
    accountId: "acc",
    chatId: "chat-fg",
    provider: "api",
    request: { text: "Прочитай src/a.ts", messages: [], binding: { model: "m", provider: "openai", baseUrl: BASE, modelSourceUrl: BASE }, assistantId: "a1", storageKey: "k1" },
    registry: [READ],
    internetForbidden: false,
    config: { text: "Прочитай src/a.ts", modelId: "m", permissionMode: "auto", maxSteps: 6, executionBudget: { version: 2, profile: "normal-v2", modelRequests: 12, httpAttempts: 24, activeMs: 600_000, totalTokens: 200_000 } },
    permission: POLICY,
  };
  const step = { model: { id: "api:m", window: 32_768 }, tools: { catalogue: [READ], profile: "development", kivBound: false }, local: false };
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`Promise.all([import(${JSON.stringify(moduleUrl("src/chat/kernel/index.ts"))}), import(${JSON.stringify(moduleUrl("src/models/call/index.ts"))})]).then(([kernel, call]) => {
    const bridge = window.zendrikDesktop;
    const replies = ${JSON.stringify(replies)};
    const state = (window.__foreground = { bodies: [], tools: [], output: "", result: null, error: null });
    const client = kernel.kernelClientFor((payload) => bridge.agentKernelRequest(payload), {
      status: () => bridge.agentKernelStatus(),
      execute: async (request) => {
        state.tools.push(request);
        return { status: "succeeded", data: "export const a = 1;" };
      },
      modelCall: {
        fetch: async (_url, init) => {
          state.bodies.push(JSON.parse(init.body));
          return new Response(replies.shift(), { headers: { "content-type": "text/event-stream" } });
        },
      },
    });
    const settings = call.defaultSettings();
    settings.capabilities.networkAccess = true;
    const input = ${JSON.stringify(input)};
    input.execution = { internetForbidden: false, policy: () => input.permission };
    input.model = {
      request: { settings, provider: "api", model: "m", endpoint: { base: ${JSON.stringify(BASE)}, headers: {}, agent: false, loopbackProxy: false }, key: "sk-test", contextSize: 32768 },
      step: ${JSON.stringify(step)},
    };
    client.stream(input, new AbortController().signal, { onProjection: () => {}, onModelOutput: (markup) => (state.output += markup) })
      .then((result) => (state.result = result), (error) => (state.error = String(error && (error.code || error.message || error))));
  })`);

  // The first step waits in the engine's queue: asked once per 100 ms step
  // of the page's clock, never twice at once.
  // The page sets its next ask once the answer before it has arrived, which
  // a busy machine may deliver late: the clock moves on in 10 ms steps until
  // the ask comes, so it never moves 100 ms past a pending one.
  await until(() => payloadsOf("BeginAttempt").length === 1, "the first BeginAttempt", 30000);
  for (const asked of [2, 3]) {
    expect(payloadsOf("BeginAttempt")).toHaveLength(asked - 1);
    await until(async () => {
      if (payloadsOf("BeginAttempt").length >= asked) return true;
      await p.page.clock.runFor(10);
      return payloadsOf("BeginAttempt").length >= asked;
    }, `BeginAttempt number ${asked}`, 30000);
  }
  expect(new Set(payloadsOf("BeginAttempt").map((payload) => payload.attemptId)).size).toBe(1);

  const state = () => p.page.evaluate(() => (window as unknown as { __foreground: { bodies: unknown[]; tools: unknown[]; output: string; result: unknown; error: string | null } }).__foreground);
  const final = (await until(async () => {
    await p.page.clock.runFor(100);
    const now = await state();
    return now.result || now.error ? now : null;
  }, "the run to end", 30000))!;

  expect(final.error).toBeNull();
  expect(final.result).toMatchObject({ cancelled: false, text: "Файл прочитан." });
  expect(final.bodies).toHaveLength(4);
  expect(final.tools).toHaveLength(1);
  expect(final.output).toContain("прочитан.");

  // Four model items and one tool item, each claimed once.
  const claims = payloadsOf("Claim").map((payload) => String(payload.workId));
  expect(claims).toHaveLength(new Set(claims).size);
  expect(claims).toHaveLength(5);
  expect(payloadsOf("Complete")).toHaveLength(5);

  // Later steps were admitted at once; BeginAttempt never overlapped.
  expect(payloadsOf("BeginAttempt")).toHaveLength(6);
  expect(mostAttempting).toBe(1);
  expect(revisions.length).toBeGreaterThan(1);
  expect(revisions).toEqual([...revisions].sort((a, b) => a - b));
  expect(revisions.at(-1)).toBeGreaterThan(revisions[0]);
});
