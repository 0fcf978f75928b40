// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until, type Payload } from "../../../test/kernel-engine";
import { approveWork } from "../tools/approvals/approve-work";
import type { ApprovalAnswer, ApprovalAsk } from "../tools/approvals/queue";
import { createToolExecutor, HandlerRegistry, type HandlerContext, type PermissionPolicy } from "../tools/executor";
import type { PermissionDecision, ToolRoute } from "../tools/types";
import { pollRun, type WorkItem } from "./poll";
import { createRequests } from "./requests";
import { SnapshotChain } from "./snapshot";
import { runToolWork, type ToolWorkContext } from "./work";

const ROUTES: ToolRoute[] = [
  { id: "mcp_rm", serverId: "files", name: "rm", permission: "ask" },
  { id: "project_explore", serverId: "zendrik-project", name: "project_explore", annotations: { readOnlyHint: true } },
  { id: "project_write_file", serverId: "zendrik-project", name: "project_write_file", permission: "ask" },
  { id: "project_list_files", serverId: "zendrik-project", name: "project_list_files", permission: "ask" },
];
const POLICY: PermissionPolicy = { mode: "manual", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false };

function setup(answer: ApprovalAnswer, decision: PermissionDecision = "ask") {
  const engine = new FakeEngine();
  engine.addRun("run-1");
  const requests = createRequests(engine.invoke, SCOPE, "exec-1");
  const asks: ApprovalAsk[] = [];
  const calls: HandlerContext[] = [];
  const handlers = new HandlerRegistry();
  handlers.register("mcp_rm", async (_args, context) => {
    calls.push(context);
    return { data: "удалено" };
  });
  const request = async (ask: ApprovalAsk) => {
    asks.push(ask);
    return answer;
  };
  const execute = createToolExecutor({ handlers, decide: () => decision, request });
  const context: ToolWorkContext = {
    requests,
    chatId: "chat",
    execute,
    run: { routes: ROUTES, scope: SCOPE, internetForbidden: false, policy: () => POLICY },
    approve: (work, s, change) => approveWork(work, s, { request, change }),
    permits: new Map(),
  };
  return { engine, requests, asks, calls, context };
}

const item = (fields: Partial<WorkItem> = {}): WorkItem => ({
  id: "w1",
  kind: "tool",
  runId: "run-1",
  operation: { id: "op-1", toolId: "mcp_rm", arguments: { path: "/tmp/x" } },
  ...fields,
});
const sent = (engine: FakeEngine, command: string) => engine.sent.filter((p) => p.command === command).map(({ command: _, scope: __, ...rest }) => rest);
const signal = () => new AbortController().signal;

describe("tool work", () => {
  test("an item awaiting approval asks the user and answers PermitWork with the permit", async () => {
    const { engine, asks, context } = setup({ choice: "once", permit: "permit-1" });
    await runToolWork(item({ needsApproval: true }), context, signal());
    expect(asks).toHaveLength(1);
    expect(asks[0]).toMatchObject({ kind: "tool", toolName: "mcp_rm", arguments: { path: "/tmp/x" }, chatId: "chat", account: "acc" });
    expect(sent(engine, "PermitWork")).toEqual([{ workId: "w1", executorId: "exec-1", allowed: true, permit: "permit-1" }]);
    expect(engine.count("Claim")).toBe(0);
  });

  test("a project write awaiting approval asks as a file change with its preview; other calls and a run without a folder do not", async () => {
    const { asks, context } = setup({ choice: "once" });
    const previews: unknown[][] = [];
    const project = { ...context, run: { ...context.run, folder: "/home/ada/site" }, changeOf: async (...args: [string, Record<string, unknown>, string]) => (previews.push(args), { path: "a.md", create: true, diff: "+новая строка" }) };
    const write = (toolId: string) => item({ needsApproval: true, operation: { id: "op-1", toolId, arguments: { path: "a.md", content: "новая строка" } } });

    await runToolWork(write("project_write_file"), project, signal());
    await runToolWork(write("project_list_files"), project, signal());
    await runToolWork(write("project_write_file"), context, signal());
    expect(previews).toEqual([["project_write_file", { path: "a.md", content: "новая строка" }, "/home/ada/site"]]);
    expect(asks.map((ask) => ask.kind)).toEqual(["fileChange", "tool", "tool"]);
    expect(asks[0]).toMatchObject({ path: "a.md", create: true, diff: "+новая строка", folder: "/home/ada/site" });
  });

  test("a refusal answers PermitWork not allowed, without a permit", async () => {
    const { engine, context } = setup({ choice: "refused", text: "нет" });
    await runToolWork(item({ needsApproval: true }), context, signal());
    expect(sent(engine, "PermitWork")).toEqual([{ workId: "w1", executorId: "exec-1", allowed: false }]);
  });

  test("once permitted, the item is claimed, run with its permit without asking again, and completed", async () => {
    const { engine, asks, calls, context } = setup({ choice: "once", permit: "permit-1" });
    await runToolWork(item({ needsApproval: true }), context, signal());
    await runToolWork(item(), context, signal());
    expect(asks).toHaveLength(1);
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ runId: "run-1", operationId: "op-1", chatId: "chat", scope: SCOPE, permit: "permit-1" });
    expect(sent(engine, "Claim")).toEqual([{ workId: "w1", executorId: "exec-1" }]);
    expect(sent(engine, "Complete")).toEqual([{ workId: "w1", executorId: "exec-1", result: { status: "succeeded", data: "удалено" } }]);
  });

  test("an item another executor claimed is left alone", async () => {
    const { engine, calls, context } = setup({ choice: "once" }, "allow");
    engine.handlers.set("Claim", () => ({ claimed: false }));
    await runToolWork(item(), context, signal());
    expect(calls).toHaveLength(0);
    expect(engine.count("Complete")).toBe(0);
  });

  test("a call the user refuses in the dialog completes as refused", async () => {
    const { engine, context } = setup({ choice: "refused", text: undefined as unknown as string });
    await runToolWork(item(), context, signal());
    const [complete] = sent(engine, "Complete") as { result: { status: string; error: { message: string } } }[];
    expect(complete.result.status).toBe("failed");
    expect(complete.result.error.message).toBe("Пользователь отклонил вызов mcp_rm.");
  });

  test("a tool the engine performs goes through its bridge with the work and executor ids", async () => {
    const { engine, context } = setup({ choice: "once" }, "allow");
    engine.handlers.set("ExploreProject", () => ({ text: "src/main.ts:10 — точка входа" }));
    await runToolWork(item({ operation: { id: "op-2", toolId: "project_explore", arguments: { goal: "вход" } } }), context, signal());
    expect(sent(engine, "ExploreProject")).toEqual([{ workId: "w1", executorId: "exec-1" }]);
    expect(sent(engine, "Complete")[0]).toMatchObject({ result: { status: "succeeded", data: "src/main.ts:10 — точка входа" } });
  });

  test("an exploration the engine accepts is handed over: the engine completes it, the executor does not", async () => {
    const { engine, context } = setup({ choice: "once" }, "allow");
    engine.handlers.set("ExploreProject", () => ({ accepted: true }));
    await runToolWork(item({ operation: { id: "op-2", toolId: "project_explore", arguments: { goal: "вход" } } }), context, signal());
    expect([engine.count("Claim"), engine.count("ExploreProject"), engine.count("Complete")]).toEqual([1, 1, 0]);
  });

  test("in the poll loop an approved item is permitted once, claimed once and completed once", async () => {
    const { engine, requests, calls, context } = setup({ choice: "once", permit: "permit-1" });
    const run = engine.runs.get("run-1")!;
    run.work = [{ ...item(), needsApproval: true }];
    engine.handlers.set("PermitWork", (p: Payload) => {
      run.work = [{ ...item(), needsApproval: false }];
      engine.update("run-1", {});
      return { work: { id: p.workId, needsApproval: false } };
    });
    engine.handlers.set("Complete", () => {
      run.work = [];
      engine.update("run-1", { state: "completed", result: { text: "tool result: удалено" } });
      return {};
    });
    const clock = new ManualClock();
    const done = pollRun({
      requests,
      chain: new SnapshotChain({ runId: "run-1", chatId: "chat", scope: SCOPE }),
      runId: "run-1",
      background: true,
      execute: (w, s) => runToolWork(w, context, s),
      publish: () => {},
      clock,
    });
    let finished = false;
    void done.finally(() => (finished = true));
    while (!finished) {
      await until(() => clock.sleeping() === 1 || finished, "the next cycle");
      clock.advance(200);
    }
    await expect(done).resolves.toMatchObject({ state: "completed" });
    expect([engine.count("PermitWork"), engine.count("Claim"), engine.count("Complete")]).toEqual([1, 1, 1]);
    expect(calls).toHaveLength(1);
  });
});
