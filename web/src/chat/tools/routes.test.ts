// @vitest-environment node
import { describe, expect, test } from "vitest";
import { backgroundRoutes, bindingOk, routeIdentifier, toolRoutes } from "./routes";
import type { ToolEntry } from "./types";

const DIGEST = "ab".repeat(32);

function entry(over: Partial<ToolEntry>): ToolEntry {
  return {
    serverId: "github",
    mcpName: "create_issue",
    sourceIdentity: '["github","create_issue"]',
    safeName: "mcp_github_create_issue_5db9f9dadb9befa4",
    description: "",
    inputSchema: { type: "object" },
    builtIn: false,
    ...over,
  };
}

describe("route identifiers follow the host's rule", () => {
  test.each([
    ["create_issue", true],
    ["создать задачу", true],
    ["a".repeat(256), true],
    ["a".repeat(257), false],
    ["я".repeat(128), true], // 256 bytes
    ["я".repeat(129), false],
    ["", false],
    [" \u3000\u00a0", false],
    ["tab\there", false],
    ["del\u007f", false],
    ["c1\u0085", false],
    [42, false],
  ])("%j passes: %s", (text, ok) => {
    expect(routeIdentifier(text)).toBe(ok);
  });

  test.each([
    [undefined, true],
    [{ generation: "g1", configDigest: DIGEST }, true],
    [{ generation: "g1" }, false],
    [{ generation: "g1", configDigest: DIGEST.toUpperCase() }, false],
    [{ generation: "", configDigest: DIGEST }, false],
    [{ generation: "g1", configDigest: DIGEST, extra: 1 }, false],
  ])("binding %j passes: %s", (binding, ok) => {
    expect(bindingOk(binding as never)).toBe(ok);
  });
});

describe("routes recorded at start", () => {
  test("annotations are cut to the four booleans; binding and pinned are carried", () => {
    const [route] = toolRoutes([
      entry({
        annotations: { title: "Create", readOnlyHint: false, destructiveHint: true, idempotentHint: "yes" as never, openWorldHint: true },
        pinned: true,
        connectionBinding: { generation: "g1", configDigest: DIGEST },
      }),
    ]);
    expect(route).toEqual({
      id: "mcp_github_create_issue_5db9f9dadb9befa4",
      serverId: "github",
      name: "create_issue",
      pinned: true,
      annotations: { readOnlyHint: false, destructiveHint: true, openWorldHint: true },
      connectionBinding: { generation: "g1", configDigest: DIGEST },
    });
  });

  test("a background run records each tool's decision; a foreground run none", () => {
    const entries = [entry({}), entry({ safeName: "project_read_file", serverId: "zendrik-project", mcpName: "project_read_file", builtIn: true })];
    const background = toolRoutes(entries, { permission: (e) => (e.builtIn ? "allow" : "ask") });
    expect(background.map((r) => r.permission)).toEqual(["ask", "allow"]);
    expect(toolRoutes(entries).some((r) => "permission" in r)).toBe(false);
    expect(toolRoutes([entry({ annotations: { title: "only a title" } })])[0]).not.toHaveProperty("annotations");
  });

  test("background routes carry the permission decision of the run's mode and rules", () => {
    const entries = [
      entry({}),
      entry({ safeName: "web_search", serverId: "zendrik-web", mcpName: "web_search", builtIn: true, annotations: { readOnlyHint: true } }),
      entry({ safeName: "project_run_command", serverId: "zendrik-project", mcpName: "project_run_command", builtIn: true }),
    ];
    const rules = { allow: [], deny: ["zendrik-web:*"], alwaysAllow: [] };
    const routes = backgroundRoutes(entries, { mode: "acceptEdits", rules, mailGrant: false, projectAlwaysApply: false });
    expect(routes.map((r) => [r.id, r.permission])).toEqual([
      ["mcp_github_create_issue_5db9f9dadb9befa4", "ask"],
      ["web_search", "deny"],
      ["project_run_command", "ask"],
    ]);
  });
});
