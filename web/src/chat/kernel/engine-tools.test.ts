// @vitest-environment node
// Work items of the tools the engine performs itself, through the client's
// real work road: source reads relayed, journal and clock calls that reach
// the interface, a job start approved with its permit, and a sub-agent the
// engine takes over.
import { describe, expect, test } from "vitest";
import { FakeEngine, SCOPE, until } from "../../../test/kernel-engine";
import { AGENT_MODE_TEXT, registerSourceTools } from "../sources/handler";
import { approveWork } from "../tools/approvals/approve-work";
import { ApprovalQueue } from "../tools/approvals/queue";
import { createToolExecutor, HandlerRegistry, TEXT_NOT_READY, type PermissionPolicy } from "../tools/executor";
import type { ToolRoute } from "../tools/types";
import type { WorkItem } from "./poll";
import { createRequests } from "./requests";
import { runToolWork, type ToolWorkContext } from "./work";

const ROUTES: ToolRoute[] = [
  { id: "source_read", serverId: "zendrik-sources", name: "source_read", permission: "allow", annotations: { readOnlyHint: true } },
  { id: "zendrik_read_result", serverId: "zendrik-history", name: "zendrik_read_result", permission: "allow", pinned: true, annotations: { readOnlyHint: true } },
  { id: "zendrik_wait", serverId: "zendrik-clock", name: "zendrik_wait", permission: "allow", annotations: { readOnlyHint: true } },
  { id: "project_job_start", serverId: "zendrik-project", name: "project_job_start", permission: "ask" },
  { id: "project_explore", serverId: "zendrik-project", name: "project_explore", permission: "allow", annotations: { readOnlyHint: true } },
  { id: "web_research", serverId: "zendrik-web", name: "web_research", permission: "allow", annotations: { readOnlyHint: true } },
];
const POLICY: PermissionPolicy = { mode: "manual", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };

function setup() {
  const engine = new FakeEngine();
  engine.addRun("run-1");
  const requests = createRequests(engine.invoke, SCOPE, "exec-1");
  const handlers = new HandlerRegistry();
  registerSourceTools(handlers);
  const invoked: [string, object][] = [];
  let n = 0;
  const queue = new ApprovalQueue({
    notice: () => undefined,
    attention: () => undefined,
    attentionOf: () => null,
    invoke: async (command, args) => (invoked.push([command, args]), "job-permit-1"),
    addAlwaysAllow: () => undefined,
    newId: () => `ask-${(n += 1)}`,
  });
  const request = queue.request.bind(queue);
  const context: ToolWorkContext = {
    requests,
    chatId: "chat",
    execute: createToolExecutor({ handlers, request }),
    run: { routes: ROUTES, scope: SCOPE, internetForbidden: false, policy: () => POLICY, folder: "/home/ada/site" },
    approve: (work, signal) => approveWork(work, signal, { request }),
    permits: new Map(),
  };
  return { engine, context, queue, invoked };
}

const item = (toolId: string, args: Record<string, unknown> = {}, fields: Partial<WorkItem> = {}): WorkItem => ({
  id: "w1",
  kind: "tool",
  runId: "run-1",
  operation: { id: "op-1", toolId, arguments: args },
  ...fields,
});
const sent = (engine: FakeEngine, command: string) => engine.sent.filter((p) => p.command === command).map(({ command: _, scope: __, ...rest }) => rest);
const completed = (engine: FakeEngine) => (sent(engine, "Complete")[0] as { result: Record<string, unknown> } | undefined)?.result;
const signal = () => new AbortController().signal;

describe("source reads", () => {
  test.each<[string, unknown, Record<string, unknown>]>([
    ["the answer's text", { text: "строка 1", fingerprint: "f".repeat(64) }, { status: "succeeded", data: "строка 1" }],
    ["its content when it has no text", { content: [{ type: "text", text: "a" }, { type: "image" }, { type: "text", text: "b" }] }, { status: "succeeded", data: "a\nb" }],
    ["its JSON otherwise", { entries: ["a.md"] }, { status: "succeeded", data: '{"entries":["a.md"]}' }],
    ["an error result when it says so", { isError: true, text: "Файл не найден." }, { status: "failed", error: { code: "source_error", message: "Файл не найден." } }],
    ["the engine's code of an error", { error: { code: "source_unavailable", message: "нет" }, text: "Источник недоступен." }, { status: "failed", error: { code: "source_unavailable", message: "Источник недоступен." } }],
  ])("a claimed source read relays ReadSource and completes with %s", async (_name, answer, receipt) => {
    const { engine, context } = setup();
    engine.handlers.set("ReadSource", () => answer);
    await runToolWork(item("source_read", { sourceId: "src_1", path: "a.md" }), context, signal());
    expect(sent(engine, "ReadSource")).toEqual([{ workId: "w1", executorId: "exec-1" }]);
    expect(completed(engine)).toEqual(receipt);
  });

  test("a refused relay fails the read, whose effect is none", async () => {
    const { engine, context } = setup();
    engine.handlers.set("ReadSource", () => {
      throw "Kernel: source_not_granted";
    });
    await runToolWork(item("source_read", { sourceId: "src_9" }), context, signal());
    expect(completed(engine)).toMatchObject({ status: "failed", error: { code: "source_not_granted" } });
  });

  test("a call without the engine's bridge is told that sources are read by the agent", async () => {
    const { context } = setup();
    const receipt = await context.execute(
      { workId: "c1", executorId: "direct", runId: "r", operationId: "c1", chatId: "chat", toolName: "source_read", arguments: { sourceId: "src_1" } },
      { ...context.run, store: null },
      { signal: signal() },
    );
    expect(receipt).toEqual({ status: "failed", error: { code: "agent_mode_required", message: AGENT_MODE_TEXT } });
  });
});

describe("journal and clock calls that reach the interface", () => {
  test.each(["zendrik_read_result", "zendrik_wait"])("%s answers that the tool is not ready", async (tool) => {
    const { engine, context } = setup();
    await runToolWork(item(tool, { operationId: "op-0", seconds: 1 }), context, signal());
    expect(completed(engine)).toEqual({ status: "failed", error: { code: "tool_unavailable", message: TEXT_NOT_READY } });
  });
});

describe("a job start", () => {
  test("waits in the command dialog; once allowed, its permit for the project goes back with PermitWork", async () => {
    const { engine, context, queue, invoked } = setup();
    const args = { command: "npm run dev", mode: "server", timeout_seconds: 600, ready_url: "http://127.0.0.1:5173/" };
    const asked = runToolWork(item("project_job_start", args, { needsApproval: true }), context, signal());
    await until(() => queue.current() !== null, "the dialog");
    expect(queue.current()!.ask).toMatchObject({ kind: "command", toolName: "project_job_start", folder: "/home/ada/site" });
    await queue.answer(queue.current()!.id, "once");
    await asked;
    expect(invoked).toEqual([
      ["project_authorize_job", { request: { path: "/home/ada/site", command: "npm run dev", timeoutSecs: 600, mode: "server", readyUrl: "http://127.0.0.1:5173/" } }],
    ]);
    expect(sent(engine, "PermitWork")).toEqual([{ workId: "w1", executorId: "exec-1", allowed: true, permit: "job-permit-1" }]);
    expect(engine.count("Claim")).toBe(0);
  });

  test("refused in the dialog, it is not allowed and no permit is issued", async () => {
    const { engine, context, queue, invoked } = setup();
    const asked = runToolWork(item("project_job_start", { command: "make" }, { needsApproval: true }), context, signal());
    await until(() => queue.current() !== null, "the dialog");
    await queue.answer(queue.current()!.id, "deny");
    await asked;
    expect(invoked).toEqual([]);
    expect(sent(engine, "PermitWork")).toEqual([{ workId: "w1", executorId: "exec-1", allowed: false }]);
  });
});

describe("sub-agents", () => {
  test.each([
    ["project_explore", "ExploreProject"],
    ["web_research", "ResearchWeb"],
  ])("%s goes to %s; an accepted item is the engine's to complete", async (tool, command) => {
    const { engine, context } = setup();
    engine.handlers.set(command, () => ({ accepted: true }));
    await runToolWork(item(tool, { goal: "где точка входа" }), context, signal());
    expect(sent(engine, command)).toEqual([{ workId: "w1", executorId: "exec-1" }]);
    expect(engine.count("Complete")).toBe(0);
  });

  test("a digest answered at once completes the item", async () => {
    const { engine, context } = setup();
    engine.handlers.set("ExploreProject", () => ({ text: "src/main.ts:10 — точка входа" }));
    await runToolWork(item("project_explore", { goal: "вход" }), context, signal());
    expect(completed(engine)).toEqual({ status: "succeeded", data: "src/main.ts:10 — точка входа" });
  });
});
