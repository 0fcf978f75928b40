// The bridge's special rows through the real page and the fake shell: what
// each call sends, the account added to secret calls, the MCP abort order
// and unsubscribing before the subscription was confirmed.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, WORKSPACE } from "./harness";

const harness = new BrowserHarness();
let p: FakePage;
beforeAll(async () => {
  await harness.start();
  p = await harness.open("", WORKSPACE);
  await p.page.locator(".workspace").waitFor();
  // What the page sends at start is over before calls are counted.
  await until(() => p.callsOf("desktop_keep_awake_set").length && p.callsOf("plugin:notification|is_permission_granted").length, "the start calls");
});
afterAll(async () => {
  p.assertClean();
  await harness.stop();
});

// The runtime's tray feed, status poller and start-up, and the usage
// telemetry's start and first send, call these on their own timers while
// the workspace is open (a busy machine may run the start-up late, between
// a test's call and its check); they are not what a test's call sent.
const BACKGROUND = new Set([
  "runtime_manager_status",
  "tray_update",
  "runtime_manager_check_update",
  "runtime_manager_install_update",
  "runtime_manager_sync_local_build",
  "runtime_manager_start",
  "machine_memory",
  "plugin:app|version",
  "telemetry_send",
]);
const callsSince = (before: number) => p.calls.slice(before).filter((call) => !BACKGROUND.has(call.cmd));

// Calls `window.zendrikDesktop[property](...args)` and returns the last
// command it sent.
async function sent(property: string, args: unknown[]): Promise<{ cmd: string; args: unknown }> {
  const before = p.calls.length;
  await p.page.evaluate(
    ([name, list]) => {
      const bridge = window.zendrikDesktop as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
      return Promise.resolve(bridge[name](...list)).catch(() => null);
    },
    [property, args] as const,
  );
  const call = callsSince(before).at(-1);
  if (!call) throw new Error(`${property} sent nothing`);
  return call;
}

describe("special rows", () => {
  test.each([
    ["setSecretAccount", [], "secure_store_account", { account: null }],
    ["discoverExternalModels", [], "models_discover_external", { known: [] }],
    ["mcpStartServer", [{ id: "s", command: "npx" }], "mcp_start_server",
      { id: "s", command: "npx", args: [], env: null, cwd: null, framing: null, timeoutMs: null }],
    ["mcpStartHttpServer", [{ id: "h", url: "http://x" }], "mcp_start_http_server", { id: "h", url: "http://x", bearer: null, timeoutMs: null }],
    ["memorySearch", ["acc", "q"], "memory_search", { account: "acc", query: "q", kinds: null, exclude: null, limit: 8 }],
    ["memorySearch", ["acc", "q", { limit: 3, kinds: ["chat"] }], "memory_search", { account: "acc", query: "q", kinds: ["chat"], exclude: null, limit: 3 }],
    ["skillCreate", [{ name: "n", description: "d", body: "b" }], "skill_create",
      { name: "n", description: "d", body: "b", scope: "personal", projectPath: null, replace: false }],
    ["skillInstallGithub", ["o/r", "personal", undefined, 1], "skill_install_github", { source: "o/r", scope: "personal", projectPath: null, replace: true }],
    ["prepareModelImport", [{ path: "/m", name: "m" }, ""], "models_prepare_import", { path: "/m", name: "m", needsLink: false, modelsDir: null }],
    ["prepareModelImport", [{ path: "/m", name: "m", needsLink: "y" }, "/d"], "models_prepare_import", { path: "/m", name: "m", needsLink: true, modelsDir: "/d" }],
    ["diagnoseRuntime", [{ a: 1 }], "runtime_manager_diagnose", { payload: { a: 1 }, modelId: null, cpuOnly: false, performance: false, contextSize: null }],
    ["projectReadFile", ["/p", "a.txt", { start: 5, count: 10 }], "project_read_file", { path: "/p", relative: "a.txt", startLine: 5, lineCount: 10 }],
    ["projectReadFile", ["/p", "a.txt"], "project_read_file", { path: "/p", relative: "a.txt", startLine: null, lineCount: null }],
    ["flowHttpRequest", [{ method: "POST", url: "https://x" }], "flow_http_request",
      { methodName: "POST", url: "https://x", headers: null, body: null, timeoutSecs: null, followRedirects: null }],
    ["browserOpen", ["t", "https://x", { x: 1, y: 2, width: 3, height: 4 }], "browser_open",
      { id: "t", url: "https://x", x: 1, y: 2, width: 3, height: 4, initScript: null, userAgent: null }],
    ["browserSetBounds", ["t", { x: 1, y: 2, width: 3, height: 4 }, false], "browser_set_bounds", { id: "t", x: 1, y: 2, width: 3, height: 4, visible: false }],
    ["codexNewThread", [], "codex_new_thread",
      { model: null, sandbox: null, approvalPolicy: null, cwd: null, networkAccess: false, questionTool: null }],
    ["codexSendTurn", ["th", "hi", undefined, { cwd: "/w" }], "codex_send_turn",
      { threadId: "th", text: "hi", model: null, sandbox: null, approvalPolicy: null, cwd: "/w", networkAccess: false, effort: null }],
    ["projectEditFile", ["/p", "f", "a", "b"], "project_edit_file", { path: "/p", relative: "f", oldText: "a", newText: "b", replaceAll: false }],
    ["deploymentBootstrap", [], "deployment_bootstrap", {}],
    ["setMode", ["setup"], "window_set_mode", { mode: "setup" }],
  ])("%s(%j) sends %s", async (property, args, cmd, expected) => {
    expect(await sent(property, args)).toEqual({ cmd, args: expected });
  });

  test("secret calls carry the current account key", async () => {
    expect(await sent("getSecret", ["k"])).toEqual({ cmd: "secure_store_get", args: { key: "k", account: null } });
    expect(await sent("setSecret", ["k", "v"])).toEqual({
      cmd: "secure_store_set",
      args: { payload: { key: "k", value: "v", account: null } },
    });
    expect(await sent("deleteSecret", ["k"])).toEqual({ cmd: "secure_store_delete", args: { key: "k", account: null } });
  });

  test("browserLocalUrl records the token and folder it served", async () => {
    const token = "0123456789abcdef0123456789abcdef";
    p.handlers.browser_local_url = () => `http://127.0.0.1:4100/${token}/site/index.html`;
    await sent("browserLocalUrl", ["file:///home/u/site/index.html/"]);
    const stored = await p.page.evaluate(() => localStorage.getItem("zendrik.localSites"));
    expect(JSON.parse(stored!)).toEqual([{ token, root: "/home/u" }]);
  });

  test("command failures reach the caller unchanged: text or record", async () => {
    p.handlers.mcp_list_tools = () => {
      throw { code: "mcp_not_connected", message: "нет", noEffect: true };
    };
    const results = await p.page.evaluate(async () => {
      const b = window.zendrikDesktop!;
      const a = await b.webBrowsers().catch((e: unknown) => e);
      const c = await b.mcpListTools("x").catch((e: unknown) => e);
      return [a, c];
    });
    expect(results).toEqual(["Command web_browsers not found", { code: "mcp_not_connected", message: "нет", noEffect: true }]);
  });
});

describe("mcpCallTool", () => {
  test("an abort first cancels the very call, then rejects it", async () => {
    let release: (v: unknown) => void = () => {};
    p.handlers.mcp_call_tool = () => new Promise((r) => (release = r));
    p.handlers.mcp_cancel_request = () => null;
    const before = p.calls.length;
    const outcome = p.page.evaluate(async () => {
      const controller = new AbortController();
      const call = window.zendrikDesktop!.mcpCallTool("srv", "tool", undefined, {
        signal: controller.signal,
        scope: "personal",
        chatId: "c",
        runId: "r",
        operationId: "o",
        connectionBinding: { generation: 1, configDigest: "d" },
      });
      await new Promise((r) => setTimeout(r, 50));
      controller.abort("stop");
      return call.then(() => "resolved", (e: unknown) => `rejected: ${e}`);
    });
    expect(await outcome).toBe("rejected: stop");
    release({ content: [] });
    const context = { scope: "personal", chatId: "c", runId: "r", operationId: "o", connectionBinding: { generation: 1, configDigest: "d" } };
    expect(callsSince(before)).toEqual([
      { cmd: "mcp_call_tool", args: { id: "srv", name: "tool", arguments: {}, context } },
      { cmd: "mcp_cancel_request", args: { id: "srv", context } },
    ]);
  });
});

describe("events", () => {
  test("payload, text and nothing deliveries; unlisten sends the subscription id", async () => {
    await p.page.evaluate(() => {
      const w = window as unknown as { got: unknown[]; offs: (() => void)[] };
      w.got = [];
      const b = window.zendrikDesktop!;
      w.offs = [
        b.onTabCommand((t: unknown) => w.got.push(["tab", t])),
        b.onOpenSettings((...a: unknown[]) => w.got.push(["settings", a.length])),
      ];
    });
    await until(() => p.callsOf("plugin:event|listen").length >= 2, "two listens");
    const listens = p.callsOf("plugin:event|listen").slice(-2);
    expect(listens.map((c) => [c.args.event, c.args.target])).toEqual([
      ["desktop:tab-command", { kind: "Any" }],
      ["desktop:open-settings", { kind: "Any" }],
    ]);
    await p.emit("desktop:tab-command", null);
    await p.emit("desktop:tab-command", "close");
    await p.emit("desktop:open-settings", { x: 1 });
    expect(await p.page.evaluate(() => (window as unknown as { got: unknown[] }).got)).toEqual([
      ["tab", ""],
      ["tab", "close"],
      ["settings", 0],
    ]);
    await p.page.evaluate(() => (window as unknown as { offs: (() => void)[] }).offs.forEach((off) => off()));
    await until(() => p.callsOf("plugin:event|unlisten").length >= 2, "two unlistens");
    expect(await p.emit("desktop:tab-command", "late")).toBe(0);
  });

  test("unsubscribing before the listen resolved delivers nothing and unlistens once the id arrives", async () => {
    let confirm: (id: number) => void = () => {};
    p.handlers["plugin:event|listen"] = () => new Promise<number>((r) => (confirm = r));
    const before = p.calls.length;
    await p.page.evaluate(() => {
      const w = window as unknown as { late: unknown[] };
      w.late = [];
      const off = window.zendrikDesktop!.onCodexEvent((payload: unknown) => w.late.push(payload));
      off();
    });
    await until(() => callsSince(before).length > 0, "the listen");
    expect(callsSince(before).map((c) => c.cmd)).toEqual(["plugin:event|listen"]);
    confirm(77);
    await until(() => p.callsOf("plugin:event|unlisten").some((c) => c.args.eventId === 77), "the unlisten");
    expect(callsSince(before).at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: { event: "codex-event", eventId: 77 } });
    await p.emit("codex-event", { x: 1 });
    expect(await p.page.evaluate(() => (window as unknown as { late: unknown[] }).late)).toEqual([]);
    delete p.handlers["plugin:event|listen"];
  });

  test("onCodexEvent's function carries ready; promise rows resolve to the function", async () => {
    const kinds = await p.page.evaluate(async () => {
      const b = window.zendrikDesktop!;
      const off = b.onCodexEvent(() => {});
      const ready = await off.ready.then(() => "ready");
      const promised = b.onTerminalOutput(() => {});
      const fn = await promised;
      off();
      fn();
      return [typeof off, ready, promised instanceof Promise, typeof fn];
    });
    expect(kinds).toEqual(["function", "ready", true, "function"]);
  });
});
