// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import type { PermissionDecision, ToolRoute, ToolWorkItem } from "../types";
import {
  createExecutor,
  directExecute,
  TEXT_APPROVAL_ABORTED,
  TEXT_BAD_ARGUMENTS,
  TEXT_COMMAND_REFUSED,
  TEXT_NO_INTERNET,
  TEXT_NOT_READY,
  TEXT_UNAVAILABLE,
  type ApprovalOutcome,
  type ExecutionRun,
  type ExecutorAsk,
  type ExecutorDeps,
} from "./execute";
import { HandlerRegistry, ToolError, type HandlerContext, type ToolHandler } from "./handlers";

const ROUTES: ToolRoute[] = [
  { id: "project_read_file", serverId: "zendrik-project", name: "project_read_file" },
  { id: "project_write_file", serverId: "zendrik-project", name: "project_write_file" },
  { id: "project_run_command", serverId: "zendrik-project", name: "project_run_command" },
  { id: "project_explore", serverId: "zendrik-project", name: "project_explore" },
  { id: "web_fetch", serverId: "zendrik-web", name: "web_fetch" },
  { id: "web_research", serverId: "zendrik-web", name: "web_research" },
  { id: "tools_load", serverId: "zendrik-plugins", name: "tools_load" },
  { id: "mcp_github_create_issue_0123456789abcdef", serverId: "github", name: "create_issue", connectionBinding: { id: "b1" } },
  { id: "blocked_by_run", serverId: "zendrik-project", name: "project_search", permission: "deny" },
  { id: "mcp_shell_project_run_command_0123456789abcdef", serverId: "shell", name: "project_run_command" },
];

function work(toolName: string, args: Record<string, unknown> = {}): ToolWorkItem {
  return { workId: "w1", executorId: "e1", runId: "r1", operationId: "op1", chatId: "c1", toolName, arguments: args };
}

function setup(options: { decision?: PermissionDecision; answer?: ApprovalOutcome | Error; internetForbidden?: boolean } = {}) {
  const handlers = new HandlerRegistry();
  const seen: { args: Record<string, unknown>; context: HandlerContext }[] = [];
  const echo: ToolHandler = async (args, context) => {
    seen.push({ args, context });
    return { data: `ran ${context.route.name}` };
  };
  for (const route of ROUTES) handlers.register(route.id, echo);
  handlers.setMcpHandler(echo);
  const approve = vi.fn(async (_ask: ExecutorAsk, _signal: AbortSignal): Promise<ApprovalOutcome> => {
    if (options.answer instanceof Error) throw options.answer;
    return options.answer ?? { outcome: "allowed" };
  });
  const decide = vi.fn(() => options.decision ?? "allow");
  const toolsLoad = vi.fn(async () => ({ data: "loaded locally" }));
  const deps: ExecutorDeps = { decide, approve, handlers, toolsLoad };
  const run: ExecutionRun = {
    routes: ROUTES,
    scope: { accountId: "acc", workspaceId: "desktop" },
    internetForbidden: options.internetForbidden ?? false,
    policy: () => ({ mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false }),
    bridges: {
      exploreProject: async () => ({ data: "explored by the engine" }),
      researchWeb: async () => ({ data: "researched by the engine" }),
      files: { readFile: () => Promise.resolve("") },
    },
    store: null,
  };
  const execute = createExecutor(deps);
  const signal = new AbortController().signal;
  return { execute: (item: ToolWorkItem, extra: Partial<ExecutionRun> = {}) => execute(item, { ...run, ...extra }, { signal }), deps, run, seen, approve, decide, handlers, executor: execute };
}

describe("the order of the executor's steps", () => {
  test("a tool outside the run's recorded routes is refused before anything is asked", async () => {
    const t = setup();
    expect(await t.execute(work("project_delete_all"))).toEqual({
      status: "failed",
      error: { code: "tool_unavailable", message: TEXT_UNAVAILABLE },
    });
    expect(t.decide).not.toHaveBeenCalled();
  });

  test("a policy deny refuses with the tool's name and never asks", async () => {
    const t = setup({ decision: "deny" });
    const receipt = await t.execute(work("web_fetch"));
    expect(receipt.error).toEqual({ code: "tool_denied", message: "Инструмент web_fetch запрещён политикой." });
    expect(t.approve).not.toHaveBeenCalled();
    expect(t.seen).toEqual([]);
  });

  test("a deny recorded in the run's route holds whatever the policy says now", async () => {
    const t = setup({ decision: "allow" });
    expect((await t.execute(work("blocked_by_run"))).error?.code).toBe("tool_denied");
  });

  test("the decision gets the entry made from the route and the chat's current policy", async () => {
    const t = setup();
    await t.execute(work("mcp_github_create_issue_0123456789abcdef"));
    expect(t.decide).toHaveBeenCalledWith(
      expect.objectContaining({
        entry: expect.objectContaining({ serverId: "github", mcpName: "create_issue", builtIn: false, sourceIdentity: '["github","create_issue"]' }),
        mode: "auto",
        mailGrant: false,
      }),
    );
  });

  test("web tools are refused, unasked, when the request ruled out the internet; other tools still run", async () => {
    const t = setup({ internetForbidden: true, decision: "ask" });
    for (const name of ["web_fetch", "web_research"]) {
      expect((await t.execute(work(name))).error).toEqual({ code: "internet_forbidden", message: TEXT_NO_INTERNET });
    }
    expect(t.approve).not.toHaveBeenCalled();
    expect((await t.execute(work("project_read_file"))).status).toBe("succeeded");
  });

  test.each([
    ["project_explore", "explored by the engine"],
    ["web_research", "researched by the engine"],
    ["tools_load", "loaded locally"],
    ["project_read_file", "ran project_read_file"],
    ["mcp_github_create_issue_0123456789abcdef", "ran create_issue"],
  ])("%s is answered by its own road", async (name, data) => {
    const t = setup();
    expect(await t.execute(work(name))).toEqual({ status: "succeeded", data });
  });

  test("handlers get the run's identities, scope, file bridges and route", async () => {
    const t = setup();
    await t.execute(work("project_read_file", { path: "a.txt" }));
    const { args, context } = t.seen[0];
    expect(args).toEqual({ path: "a.txt" });
    expect(context).toMatchObject({ runId: "r1", operationId: "op1", chatId: "c1", scope: { accountId: "acc", workspaceId: "desktop" } });
    expect(Object.keys(context.bridges)).toEqual(["readFile"]);
    expect(context.route.id).toBe("project_read_file");
  });

  test("a built-in tool without a handler is not ready; missing engine bridges likewise", async () => {
    const t = setup();
    const empty = createExecutor({ ...t.deps, handlers: new HandlerRegistry() });
    const signal = new AbortController().signal;
    expect((await empty(work("project_read_file"), t.run, { signal })).error?.message).toBe(TEXT_NOT_READY);
    expect((await empty(work("project_explore"), { ...t.run, bridges: undefined }, { signal })).error?.message).toBe(TEXT_NOT_READY);
  });
});

describe("approval of asked calls", () => {
  test.each<[string, ApprovalOutcome | Error, string, string, string]>([
    ["a refused tool call", { outcome: "refused" }, "mcp_github_create_issue_0123456789abcdef", "failed", "Пользователь отклонил вызов mcp_github_create_issue_0123456789abcdef."],
    ["a refused command", { outcome: "refused" }, "project_run_command", "failed", TEXT_COMMAND_REFUSED],
    ["a refused file change", { outcome: "refused" }, "project_write_file", "failed", "Пользователь не применил изменения в src/a.ts. Файл не изменён. Спроси, что поправить, прежде чем пробовать снова."],
    ["a refused permit's own text", { outcome: "refused", text: "Разрешение не выдано." }, "project_run_command", "failed", "Разрешение не выдано."],
    ["an aborted ask", { outcome: "aborted" }, "project_write_file", "cancelled", TEXT_APPROVAL_ABORTED],
    ["an ask aborted by a chat switch", { outcome: "aborted", text: "Операция отменена или аккаунт изменился." }, "project_write_file", "cancelled", "Операция отменена или аккаунт изменился."],
    ["an ask that failed", new Error("boom"), "project_write_file", "cancelled", TEXT_APPROVAL_ABORTED],
  ])("%s ends the call unrun", async (_, answer, tool, status, message) => {
    const t = setup({ decision: "ask", answer });
    const receipt = await t.execute(work(tool, { path: "src/a.ts", command: "make" }));
    expect(receipt.status).toBe(status);
    expect(receipt.error?.message).toBe(message);
    expect(t.seen).toEqual([]);
  });

  test("the ask says what kind of call it is; an allowed command carries its permit to the handler", async () => {
    const t = setup({ decision: "ask", answer: { outcome: "allowed", permit: "permit-1" } });
    expect((await t.execute(work("project_run_command", { command: "make" }))).status).toBe("succeeded");
    expect(t.approve.mock.calls[0][0]).toMatchObject({ kind: "command", route: { name: "project_run_command" }, item: { arguments: { command: "make" } } });
    expect(t.seen[0].context.permit).toBe("permit-1");
  });

  test("a command the policy allows still fetches its permit; other allowed tools ask nothing", async () => {
    const t = setup({ decision: "allow", answer: { outcome: "allowed", permit: "permit-2" } });
    await t.execute(work("project_read_file"));
    expect(t.approve).not.toHaveBeenCalled();
    await t.execute(work("project_run_command", { command: "make" }));
    expect(t.approve.mock.calls[0][0]).toMatchObject({ kind: "command", decision: "allow" });
    expect(t.seen[1].context.permit).toBe("permit-2");
  });

  test("a refused permit is the command's failure, not a refusal by the user", async () => {
    const t = setup({ decision: "allow", answer: { outcome: "failed", text: "Песочница недоступна." } });
    expect(await t.execute(work("project_run_command", { command: "make" }))).toEqual({
      status: "failed",
      error: { code: "permit_refused", message: "Песочница недоступна." },
    });
    expect(t.seen).toEqual([]);
  });

  test("an MCP tool named like a project command is asked as a plain call", async () => {
    const t = setup({ decision: "allow" });
    await t.execute(work("mcp_shell_project_run_command_0123456789abcdef", { command: "make" }));
    expect(t.approve).not.toHaveBeenCalled();
    const asked = setup({ decision: "ask", answer: { outcome: "refused" } });
    const receipt = await asked.execute(work("mcp_shell_project_run_command_0123456789abcdef", { command: "make" }));
    expect(asked.approve.mock.calls[0][0].kind).toBe("tool");
    expect(receipt.error?.message).toBe("Пользователь отклонил вызов mcp_shell_project_run_command_0123456789abcdef.");
  });

  test("a call the engine already permitted runs with that permit without asking again", async () => {
    const t = setup({ decision: "ask" });
    const receipt = await t.executor(work("project_run_command"), t.run, { signal: new AbortController().signal, permitted: { permit: "p2" } });
    expect(receipt.status).toBe("succeeded");
    expect(t.decide).not.toHaveBeenCalled();
    expect(t.seen[0].context.permit).toBe("p2");
  });
});

describe("failures become receipts by what is known of their effect", () => {
  const long = "ж".repeat(2000);
  test.each<[string, () => unknown, string, boolean, string, string]>([
    ["an error that declares no effect", () => new ToolError("not_found", "Нет файла.", { noEffect: true }), "project_read_file", false, "failed", "not_found"],
    ["the same error after an abort", () => new ToolError("aborted", "Прервано.", { noEffect: true }), "project_read_file", true, "cancelled", "aborted"],
    ["an error of unknown effect", () => new Error("socket closed"), "project_write_file", false, "outcome_unknown", "executor_error"],
    ["an aborted call without a declared effect", () => new Error("aborted"), "project_write_file", true, "outcome_unknown", "executor_error"],
    ["an error of an engine-run tool", () => new Error("engine said no"), "project_explore", false, "failed", "executor_error"],
    ["research whose billing is unknown", () => new ToolError("research_billing_unknown", "?", { billingUnknown: true }), "web_research", false, "outcome_unknown", "research_billing_unknown"],
    ["the engine's research with unconfirmed billing", () => Object.assign(new Error("Kernel: research_billing_unknown"), { code: "research_billing_unknown" }), "web_research", false, "outcome_unknown", "research_billing_unknown"],
    ["a kernel error keeps its code", () => Object.assign(new Error("Kernel: work_not_found"), { code: "work_not_found" }), "project_explore", false, "failed", "work_not_found"],
    ["a thrown string", () => "plain", "project_write_file", false, "outcome_unknown", "executor_error"],
  ])("%s", async (_, make, tool, abort, status, code) => {
    const t = setup();
    const controller = new AbortController();
    const fail = async () => {
      if (abort) controller.abort();
      throw make();
    };
    t.handlers.register(tool, fail);
    const run = { ...t.run, bridges: { exploreProject: fail, researchWeb: fail } };
    const receipt = await t.executor(work(tool), run, { signal: controller.signal });
    expect(receipt.status).toBe(status);
    expect(receipt.error?.code).toBe(code);
  });

  test("error messages are cut to 1,024 characters; a result's own error is a failure", async () => {
    const t = setup();
    t.handlers.register("project_write_file", async () => {
      throw new ToolError("", long, { noEffect: true });
    });
    t.handlers.register("project_read_file", async () => ({ error: { message: "Файл двоичный." } }));
    const cut = await t.execute(work("project_write_file"));
    expect(cut.error).toEqual({ code: "executor_error", message: long.slice(0, 1024) });
    expect(await t.execute(work("project_read_file"))).toEqual({ status: "failed", error: { code: "executor_error", message: "Файл двоичный." } });
  });

  test("a recorded call is shown in progress, then with its outcome; an unknown one is not shown", async () => {
    const t = setup({ decision: "deny" });
    const shown: unknown[] = [];
    await t.execute(work("project_delete_all"), { onActivity: (a) => shown.push(a) });
    await t.execute(work("web_fetch", { url: "https://example.org" }), { onActivity: (a) => shown.push(a) });
    expect(shown).toMatchObject([
      { id: "op1", kind: "tool", status: "inProgress", target: "https://example.org" },
      { id: "op1", status: "failed", output: "Инструмент web_fetch запрещён политикой." },
    ]);
  });

  test("a call whose signal is already aborted does not start", async () => {
    const t = setup();
    const controller = new AbortController();
    controller.abort();
    expect((await t.executor(work("project_write_file"), t.run, { signal: controller.signal })).status).toBe("cancelled");
    expect(t.seen).toEqual([]);
  });
});

describe("the direct path's tool callback", () => {
  test("answers the receipt's text and whether it succeeded", async () => {
    const t = setup({ internetForbidden: true });
    const call = directExecute(t.executor, t.run, { runId: "reply-1", chatId: "c1", signal: new AbortController().signal });
    expect(await call({ id: "call-1", name: "project_read_file", arguments: '{"path":"a"}' })).toEqual({ ok: true, text: "ran project_read_file" });
    expect(t.seen[0].context.operationId).toBe("call-1");
    expect(await call({ id: "call-2", name: "web_fetch", arguments: "" })).toEqual({ ok: false, text: TEXT_NO_INTERNET });
    for (const bad of ["[1]", "{nope", "null"]) {
      expect(await call({ id: "call-3", name: "project_read_file", arguments: bad })).toEqual({ ok: false, text: TEXT_BAD_ARGUMENTS });
    }
  });
});

describe("results of engine work items", () => {
  test("oversized text and media are stored under the item's work and executor ids", async () => {
    const t = setup();
    const sent: Record<string, unknown>[] = [];
    const invoke = async (payload: Record<string, unknown>) => {
      sent.push(payload);
      return { reference: { index: (payload.part as { index: number }).index } };
    };
    t.handlers.register("project_read_file", async () => ({ data: "x".repeat(600 * 1024), media: [{ mimeType: "image/png", data: "AA==" }] }));
    const receipt = await t.execute(work("project_read_file"), { store: { invoke } });
    expect(sent.map((p) => [p.command, p.workId, p.executorId, (p.part as { kind: string }).kind])).toEqual([
      ["StoreToolResultPart", "w1", "e1", "media"],
      ["StoreToolResultPart", "w1", "e1", "text"],
    ]);
    expect(receipt.mediaReferences).toEqual([{ index: 0 }]);
    expect(receipt.data).toContain('zendrik_read_result: operationId="op1", offset=16384; no replay.]');
  });
});
