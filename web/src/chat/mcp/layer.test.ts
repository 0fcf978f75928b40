// @vitest-environment node
// The MCP layer against a recording bridge: starts in turn per id, what a
// start without a binding leaves, calls and their context, OAuth marking,
// and the order of an account change.
import { describe, expect, test } from "vitest";
import { BINDING_MISSING, CANCELLED_BEFORE, McpLayer, NO_BINDING, REQUEST_LIMIT_NOTE, type McpBridgeApi } from "./layer";
import type { ServerConfig } from "./records";
import { shownError } from "./texts";

type Call = [string, ...unknown[]];

function fakeBridge(overrides: Partial<McpBridgeApi> = {}) {
  const calls: Call[] = [];
  let generation = 0;
  const bridge: McpBridgeApi = {
    getSecret: async () => null,
    setSecret: async () => {},
    deleteSecret: async () => {},
    mcpStartServer: async (start) => {
      calls.push(["start", start.id]);
      generation += 1;
      return { _zendrikBinding: { generation: `g${generation}`, configDigest: "d" } };
    },
    mcpStartHttpServer: async (start) => {
      calls.push(["startHttp", start.id, start.bearer]);
      generation += 1;
      return { _zendrikBinding: { generation: `g${generation}`, configDigest: "d" } };
    },
    mcpListTools: async (id) => {
      calls.push(["list", id]);
      return [{ name: "echo", description: "Echo", inputSchema: { type: "object" } }];
    },
    mcpCallTool: async (id, name, args, options) => {
      calls.push(["call", id, name, args, options]);
      return { content: [] };
    },
    mcpStopServer: async (id, binding) => {
      calls.push(["stop", id, binding]);
    },
    mcpOAuthSignIn: async (url) => calls.push(["signIn", url]),
    mcpOAuthCancel: async (url) => calls.push(["cancel", url]),
    mcpOAuthStatus: async () => ({ signedIn: true, issuer: "https://as", expiresAt: 5 }),
    mcpOAuthSignOut: async (url) => calls.push(["signOut", url]),
    nodeRuntimeStatus: async () => {
      throw "Command node_runtime_status not found";
    },
    nodeRuntimeInstall: async () => calls.push(["install"]),
    ...overrides,
  };
  return { bridge, calls };
}

const stdio = (id: string): ServerConfig => ({ id, transport: "stdio", command: "npx", args: [id], env: null, cwd: null, framing: "ndjson", enabled: true });
const http = (id: string): ServerConfig => ({ id, transport: "http", url: `https://${id}.example/mcp`, bearer: null, enabled: true });

describe("starting", () => {
  test("two quick starts of one id run one after the other", async () => {
    let running = 0;
    let overlapped = false;
    const { bridge } = fakeBridge({
      mcpStartServer: async () => {
        running += 1;
        overlapped ||= running > 1;
        await new Promise((r) => setTimeout(r, 20));
        running -= 1;
        return { _zendrikBinding: { generation: "g1", configDigest: "d" } };
      },
    });
    const layer = new McpLayer(bridge);
    await Promise.all([layer.start(stdio("a")), layer.start(stdio("a"))]);
    expect(overlapped).toBe(false);
    expect(layer.state("a")?.status).toBe("running");
  });

  test("tools carry the binding; a missing node_runtime_status means no Node to install", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge);
    await layer.start(stdio("a"));
    expect(calls.some((c) => c[0] === "install")).toBe(false);
    expect(layer.serverTools()).toEqual([
      { serverId: "a", builtIn: false, tools: [{ name: "echo", description: "Echo", inputSchema: { type: "object" }, connectionBinding: { generation: "g1", configDigest: "d" } }] },
    ]);
  });

  test("an answer without a binding leaves the server stopped and without tools", async () => {
    const { bridge, calls } = fakeBridge({ mcpStartServer: async () => ({}) });
    const layer = new McpLayer(bridge);
    await layer.start(stdio("a"));
    expect(layer.state("a")).toMatchObject({ status: "stopped", error: NO_BINDING });
    expect(layer.serverTools()).toEqual([]);
    expect(calls.some((c) => c[0] === "list")).toBe(false);
  });

  test("a failed listing removes the tools and stops the connection with its binding", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge);
    await layer.start(stdio("a"));
    bridge.mcpListTools = async () => {
      throw "list failed";
    };
    await layer.start(stdio("a"));
    expect(layer.state("a")).toMatchObject({ status: "error", error: "list failed" });
    expect(layer.serverTools()).toEqual([]);
    expect(calls.at(-1)).toEqual(["stop", "a", { generation: "g2", configDigest: "d" }]);
  });

  test("a reserved id and a bad time-out are refused before anything is sent", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge);
    await layer.start(stdio("zendrik-project"));
    await layer.start({ ...stdio("b"), timeoutMs: 5 });
    expect(layer.state("zendrik-project")?.status).toBe("error");
    expect(layer.state("b")?.error).toBe("MCP timeoutMs должен быть целым числом от 100 до 300000");
    expect(calls).toEqual([]);
  });

  test("an HTTP server that asks for sign-in is marked as OAuth; sign-in then starts it", async () => {
    const { bridge, calls } = fakeBridge({
      mcpStartHttpServer: async () => {
        throw "MCP OAuth: нужно войти в сервис";
      },
    });
    const layer = new McpLayer(bridge);
    await layer.start(http("svc"));
    expect(layer.state("svc")).toMatchObject({ status: "error", needsSignIn: true, oauth: true });
    bridge.mcpStartHttpServer = async () => ({ _zendrikBinding: { generation: "g9", configDigest: "d" }, _zendrikOAuth: true });
    expect(await layer.signIn(http("svc"))).toEqual({ ok: true });
    expect(calls[0]).toEqual(["signIn", "https://svc.example/mcp"]);
    expect(layer.state("svc")).toMatchObject({ status: "running", oauth: true, needsSignIn: false });
    expect(await layer.oauthStatus(http("svc"))).toEqual({ signedIn: true, issuer: "https://as", expiresAt: 5 });
  });

  test("sign-out stops, signs out, and restarts an enabled server", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge);
    await layer.start(http("svc"));
    calls.length = 0;
    await layer.signOut(http("svc"));
    expect(calls.map((c) => c[0])).toEqual(["stop", "signOut", "startHttp", "list"]);
  });
});

describe("accounts", () => {
  test("a change stops the old account's servers before the new one's start, in order", async () => {
    const { bridge, calls } = fakeBridge();
    const logged: string[] = [];
    const layer = new McpLayer(bridge, undefined, (text) => logged.push(text));
    await layer.switchAccount("A", [stdio("a1"), { ...stdio("off"), enabled: false }, stdio("a2")]);
    calls.length = 0;
    bridge.mcpStartServer = async (start) => {
      calls.push(["start", start.id]);
      if (start.id === "b1") throw "spawn failed";
      return { _zendrikBinding: { generation: "g1", configDigest: "d" } };
    };
    await layer.switchAccount("B", [stdio("b1"), stdio("b2")]);
    expect(calls.filter((c) => c[0] !== "list").map((c) => `${c[0]} ${c[1]}`)).toEqual(["stop a1", "stop a2", "start b1", "start b2"]);
    expect(logged).toEqual(["MCP «b1» не запустился:"]);
    expect(layer.serverTools().map((s) => s.serverId)).toEqual(["b2"]);
  });
});

describe("calls", () => {
  test("the context defaults to an interactive call with one fresh id", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge, () => "uuid-1");
    await layer.call("a", "echo", undefined, { connectionBinding: { generation: "g1", configDigest: "d" } });
    expect(calls[0]).toEqual(["call", "a", "echo", {}, {
      scope: { accountId: "interactive", workspaceId: "interactive" }, chatId: "interactive", runId: "uuid-1", operationId: "uuid-1",
      connectionBinding: { generation: "g1", configDigest: "d" },
    }]);
  });

  test("no binding, or a signal already aborted, fail before sending and declare no effect", async () => {
    const { bridge, calls } = fakeBridge();
    const layer = new McpLayer(bridge);
    await expect(layer.call("a", "echo", {}, {})).rejects.toEqual(BINDING_MISSING);
    const aborted = new AbortController();
    aborted.abort();
    await expect(layer.call("a", "echo", {}, { connectionBinding: { generation: "g1" }, signal: aborted.signal })).rejects.toEqual(CANCELLED_BEFORE);
    expect(calls).toEqual([]);
  });

  test("the request limit notes on the server that it wants a restart", async () => {
    const { bridge } = fakeBridge();
    const layer = new McpLayer(bridge);
    await layer.start(stdio("a"));
    bridge.mcpCallTool = async () => {
      throw { code: "mcp_request_limit", message: "limit", name: "McpRequestError", noEffect: true };
    };
    await expect(layer.call("a", "echo", {}, { connectionBinding: { generation: "g1" } })).rejects.toMatchObject({ code: "mcp_request_limit" });
    expect(layer.state("a")?.note).toBe(REQUEST_LIMIT_NOTE);
  });
});

test.each([
  ["MCP OAuth: вход отклонён", "Вход отклонён"],
  ["MCP OAuth: время входа истекло", "Время входа истекло"],
  ["spawn failed", "spawn failed"],
])("shown text of %s", (text, shown) => expect(shownError(text)).toBe(shown));
