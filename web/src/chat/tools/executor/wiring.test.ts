// The executor wired to the real permission decision, stored tool rules,
// approval queue and permits, with the native side played by a fake shell.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setSessionUser } from "../../../frame/account";
import { createBridge } from "../../../frame/bridge/install";
import { approvalQueue, type PendingAsk } from "../approvals/queue";
import { writeToolRules } from "../rules";
import type { PermissionMode, ToolRoute, ToolWorkItem } from "../types";
import { loadedTools } from "../tools-load";
import { accountPolicy, createToolExecutor, entryFromRoute, HandlerRegistry, toolsLoadHandler, type ExecutionRun, type HandlerContext } from "./index";

const ACCOUNT = "u-exec";
const FOLDER = "/home/ann/project";
const ROUTES: ToolRoute[] = [
  { id: "project_run_command", serverId: "zendrik-project", name: "project_run_command", annotations: { destructiveHint: true } },
  { id: "web_fetch", serverId: "zendrik-web", name: "web_fetch", annotations: { readOnlyHint: true } },
  { id: "mcp_files_rm", serverId: "files", name: "rm" },
  { id: "tools_load", serverId: "zendrik-plugins", name: "tools_load", annotations: { readOnlyHint: true } },
];

let shellCalls: [string, Record<string, unknown>][] = [];

beforeEach(() => {
  shellCalls = [];
  localStorage.clear();
  setSessionUser({ id: ACCOUNT, email: "ann@example.org" });
  window.__zendrikShell = {
    invoke: async (cmd: string, args: unknown) => {
      const sent = (args ?? {}) as Record<string, unknown>;
      shellCalls.push([cmd, sent]);
      if (cmd === "project_authorize_command") return "permit-77";
      if (cmd === "agent_kernel_request") {
        const payload = sent.payload as { command: string; part: { kind: string; index: number } };
        if (payload.command === "StoreToolResultPart") return { reference: { kind: payload.part.kind, index: payload.part.index } };
        throw "Kernel: unsupported_command";
      }
      return null;
    },
    callback: () => 1,
    dropCallback: () => {},
  };
});

afterEach(() => {
  approvalQueue().abortAccount(null);
  delete window.__zendrikShell;
});

function work(toolName: string, args: Record<string, unknown>): ToolWorkItem {
  return { workId: "work-1", executorId: "exec-1", runId: "run-1", operationId: "op-1", chatId: "chat-1", toolName, arguments: args };
}

function setup(mode: PermissionMode) {
  const handlers = new HandlerRegistry();
  const contexts: HandlerContext[] = [];
  const ran = async (_: Record<string, unknown>, context: HandlerContext) => {
    contexts.push(context);
    return { data: context.route.name === "project_run_command" ? "ok\n".repeat(250_000) : "done" };
  };
  for (const route of ROUTES) handlers.register(route.id, ran);
  const bridge = createBridge();
  const run: ExecutionRun = {
    routes: ROUTES,
    scope: { accountId: ACCOUNT, workspaceId: "desktop" },
    internetForbidden: false,
    policy: accountPolicy(ACCOUNT, () => ({ mode, mailGrant: false, projectAlwaysApply: false })),
    store: { invoke: (payload) => bridge.agentKernelRequest(payload) },
    folder: FOLDER,
    chatTitle: "Сборка",
    toolsLoad: toolsLoadHandler(() => ROUTES.map((route) => ({ ...entryFromRoute(route), description: `${route.name} tool` })), false),
  };
  const execute = createToolExecutor({ handlers });
  return { contexts, call: (item: ToolWorkItem) => execute(item, run, { signal: new AbortController().signal }) };
}

// The next ask the queue shows.
function nextAsk(): Promise<PendingAsk> {
  const queue = approvalQueue();
  return new Promise((resolve) => {
    const check = () => {
      const current = queue.current();
      if (!current) return;
      stop();
      resolve(current);
    };
    const stop = queue.subscribe(check);
    check();
  });
}

const sent = (command: string) => shellCalls.filter(([cmd]) => cmd === command);

describe("the executor with the real decision, queue and permits", () => {
  test("an approved command gets one permit, runs with it, and its large output is stored through the kernel", async () => {
    const t = setup("manual");
    const receipt = t.call(work("project_run_command", { command: "make test", timeout_seconds: 30 }));
    const ask = await nextAsk();
    expect(ask.ask).toMatchObject({ kind: "command", account: ACCOUNT, chatId: "chat-1", folder: FOLDER });
    await approvalQueue().answer(ask.id, "once");
    const done = await receipt;
    expect(sent("project_authorize_command")).toEqual([["project_authorize_command", { path: FOLDER, command: "make test", timeoutSecs: 30 }]]);
    expect(t.contexts[0].permit).toBe("permit-77");
    expect(done.status).toBe("succeeded");
    expect(done.data).toContain('; zendrik_read_result: operationId="op-1", offset=16384; no replay.]');
    const stored = sent("agent_kernel_request").map(([, args]) => args.payload as Record<string, unknown>);
    expect(stored).toMatchObject([
      { command: "StoreToolResultPart", scope: { accountId: ACCOUNT, workspaceId: "desktop" }, workId: "work-1", executorId: "exec-1", part: { kind: "text", index: 0 } },
    ]);
  });

  test("declining a command sends no permit and hands back the refusal", async () => {
    const t = setup("acceptEdits");
    const receipt = t.call(work("project_run_command", { command: "rm -rf build" }));
    await approvalQueue().answer((await nextAsk()).id, "deny");
    expect(await receipt).toEqual({
      status: "failed",
      error: { code: "permission_denied", message: "Пользователь не разрешил системную команду. Она не запущена." },
    });
    expect(sent("project_authorize_command")).toEqual([]);
    expect(t.contexts).toEqual([]);
  });

  test("a command the mode allows gets its permit without a dialog", async () => {
    const t = setup("bypass");
    expect((await t.call(work("project_run_command", { command: "ls" }))).status).toBe("succeeded");
    expect(approvalQueue().current()).toBeNull();
    expect(sent("project_authorize_command")).toHaveLength(1);
    expect(t.contexts[0].permit).toBe("permit-77");
  });

  test("a stored deny of a whole server holds in bypass; \"always allow\" is stored and asks no more", async () => {
    writeToolRules(ACCOUNT, { allow: [], deny: ["zendrik-web:*"], alwaysAllow: [] });
    const t = setup("auto");
    const bypass = setup("bypass");
    expect((await bypass.call(work("web_fetch", { url: "https://example.org" }))).error?.message).toBe("Инструмент web_fetch запрещён политикой.");

    // A tool without hints counts as destructive and asks in auto.
    const first = t.call(work("mcp_files_rm", { p: "x" }));
    await approvalQueue().answer((await nextAsk()).id, "always");
    expect((await first).status).toBe("succeeded");
    expect((await t.call(work("mcp_files_rm", { p: "y" }))).status).toBe("succeeded");
    expect(approvalQueue().current()).toBeNull();
    expect(t.contexts).toHaveLength(2);
  });
});

test("tools_load is answered locally from the run's catalogue and loads for the chat", async () => {
  const t = setup("manual");
  const loaded = await t.call(work("tools_load", { tools: ["mcp_files_rm"] }));
  expect(loaded.status).toBe("succeeded");
  expect(loadedTools("chat-1")).toContain("mcp_files_rm");
  const unknown = await t.call(work("tools_load", { tools: ["nothing_here"] }));
  expect(unknown).toMatchObject({ status: "failed", error: { code: "tools_load_failed", message: "Инструмента «nothing_here» нет среди подключённых плагинов." } });
  expect(t.contexts).toEqual([]);
  expect(approvalQueue().current()).toBeNull();
});
