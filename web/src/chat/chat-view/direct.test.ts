// @vitest-environment node
// The direct path's rounds as the open chat sets them up: the chat's tools
// offered to a model that takes them, a tool call run through the tool
// executor as a work item of the reply, and the stream's deltas routed to
// the reply's text and reasoning.
import { describe, expect, test } from "vitest";
import { AdjustmentStore } from "../../models/call/adjustments";
import { runDirectReply } from "../../models/call/rounds";
import { defaultSettings } from "../../settings/record";
import type { EngineModel } from "../engine";
import type { BaseStepRequest } from "../kernel/model-call";
import type { ToolExecutor } from "../tools/executor/execute";
import type { ToolEntry, ToolWorkItem } from "../tools/types";
import { directFor } from "./direct";

const tool = (name: string, readOnly: boolean): ToolEntry => ({
  serverId: "zendrik-project",
  mcpName: name,
  sourceIdentity: JSON.stringify(["zendrik-project", name]),
  safeName: name,
  description: name,
  inputSchema: { type: "object" },
  annotations: { readOnlyHint: readOnly },
  builtIn: true,
});
const REGISTRY = [tool("project_read_file", true), tool("project_write_file", false)];

type Chunk = Record<string, unknown>;
const sse = (chunks: Chunk[]) =>
  new Response(chunks.map((c) => `data: ${JSON.stringify({ choices: [{ index: 0, ...c }] })}\n\n`).join("") + "data: [DONE]\n\n", {
    headers: { "Content-Type": "text/event-stream" },
  });

function setup(options: { tools: boolean; answers: Response[]; request?: () => Promise<BaseStepRequest>; maxOutput?: number }) {
  const bodies: Record<string, unknown>[] = [];
  const executed: { item: ToolWorkItem; routes: string[] }[] = [];
  const execute: ToolExecutor = async (item, run) => {
    executed.push({ item, routes: run.routes.map((r) => r.id) });
    return { status: "succeeded", data: "строка 1" };
  };
  const settings = defaultSettings();
  const base: BaseStepRequest = { settings, provider: "lmstudio", model: "m", endpoint: { base: "http://lm.test", headers: {}, agent: false, loopbackProxy: false }, key: null };
  const model: EngineModel = { id: "lmstudio:m", provider: "lmstudio", tools: options.tools };
  const direct = directFor({
    chatId: "chat-1",
    model: () => model,
    request: options.request ?? (async () => base),
    registry: () => REGISTRY,
    execute,
    run: { scope: { accountId: "a", workspaceId: "desktop" }, internetForbidden: false, policy: () => ({ mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false }) },
    step: {
      fetch: (async (_url: RequestInfo | URL, init?: RequestInit) => {
        bodies.push(JSON.parse(String(init!.body)));
        return options.answers.shift()!;
      }) as typeof fetch,
      clock: { now: () => 0, sleep: async () => undefined },
      adjustments: new AdjustmentStore(),
    },
    newId: () => "r1",
  });
  const streamed: string[] = [];
  const reply = direct({ signal: new AbortController().signal, maxOutput: options.maxOutput, onText: (d) => streamed.push(`text:${d}`), onReasoning: (d) => streamed.push(`reasoning:${d}`) });
  const run = () => runDirectReply({ ...reply, messages: [{ role: "user", content: "Прочитай a.txt" }] });
  return { reply, run, bodies, executed, streamed };
}

describe("the direct path of the open chat", () => {
  test("a tool call runs through the executor as a work item of the reply, and its result goes back to the model", async () => {
    const call = { tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "project_read_file", arguments: '{"path":"a.txt"}' } }] };
    const { run, bodies, executed, streamed } = setup({
      tools: true,
      answers: [
        sse([{ delta: { reasoning_content: "Надо прочитать." } }, { delta: call }, { delta: {}, finish_reason: "tool_calls" }]),
        sse([{ delta: { content: "В файле одна строка." } }, { delta: {}, finish_reason: "stop" }]),
      ],
    });
    const result = await run();
    expect(result.text).toBe("В файле одна строка.");
    expect(executed).toEqual([
      {
        item: { workId: "call_1", executorId: "direct", runId: "direct-r1", operationId: "call_1", chatId: "chat-1", toolName: "project_read_file", arguments: { path: "a.txt" } },
        routes: ["project_read_file", "project_write_file"],
      },
    ]);
    expect((bodies[0].tools as { function: { name: string } }[]).map((t) => t.function.name)).toEqual(["project_read_file", "project_write_file"]);
    expect((bodies[1].messages as Record<string, unknown>[]).at(-1)).toMatchObject({ role: "tool", tool_call_id: "call_1", content: "строка 1" });
    expect(streamed).toEqual(["reasoning:Надо прочитать.", "text:В файле одна строка."]);
  });

  test("a model without tools is offered none and nothing counts as a change", async () => {
    const { reply, run, bodies } = setup({ tools: false, answers: [sse([{ delta: { content: "Ответ." } }, { delta: {}, finish_reason: "stop" }])] });
    await run();
    expect([reply.tools, bodies[0].tools, reply.ollama]).toEqual([[], undefined, false]);
  });

  test("the reply's own output limit is the request's output limit", async () => {
    const answer = () => sse([{ delta: { content: "Ответ." } }, { delta: {}, finish_reason: "stop" }]);
    const raised = setup({ tools: false, answers: [answer()], maxOutput: 3_000 });
    await raised.run();
    expect(raised.bodies[0].max_tokens).toBe(3_000);
    const plain = setup({ tools: false, answers: [answer()] });
    await plain.run();
    expect(plain.bodies[0].max_tokens).not.toBe(3_000);
  });

  test.each([
    ["a read-only tool", "project_read_file", false],
    ["tools_load", "tools_load", false],
    ["a tool that writes", "project_write_file", true],
  ])("%s: counts as a change: %s", (_name, toolName, changes) => {
    const { reply } = setup({ tools: true, answers: [] });
    expect(reply.changes(toolName)).toBe(changes);
  });

  test("a request that cannot be resolved fails the reply with its text", async () => {
    const { run } = setup({ tools: true, answers: [], request: () => Promise.reject(new Error("Base URL не задан.")) });
    await expect(run()).rejects.toThrow("Base URL не задан.");
  });
});
