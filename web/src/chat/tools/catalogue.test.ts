// @vitest-environment node
import { describe, expect, test } from "vitest";
import { toolsTokens } from "../../models/call/tokens";
import { buildCatalogue, catalogueOverflows, toolBudget } from "./catalogue";
import type { ToolAnnotations, ToolEntry } from "./types";

function tool(serverId: string, name: string, over: { builtIn?: boolean; pinned?: boolean; annotations?: ToolAnnotations; description?: string } = {}): ToolEntry {
  return {
    serverId,
    mcpName: name,
    safeName: over.builtIn ? name : `mcp_${serverId}_${name}`,
    sourceIdentity: JSON.stringify([serverId, name]),
    description: over.description ?? "d".repeat(1_000),
    inputSchema: { type: "object", properties: { q: { type: "string" } } },
    builtIn: over.builtIn ?? false,
    pinned: over.pinned,
    annotations: over.annotations,
  };
}

const server = (id: string, count: number, over: (i: number) => Parameters<typeof tool>[2] = () => ({})) =>
  Array.from({ length: count }, (_, i) => tool(id, `t${i}`, over(i)));

describe("tool budget", () => {
  test.each([
    [8_192, true, 1_228],
    [16_000, true, 6_000],
    [32_768, true, 16_384],
    [131_072, true, 65_536],
    [8_192, false, 3_276],
    [32_768, false, 13_107],
    [131_072, false, 16_000],
    [0, false, 0],
  ])("window %i, local %s: %i tokens", (window, local, budget) => {
    expect(toolBudget(window, local)).toBe(budget);
  });
});

describe("catalogue of a step", () => {
  const builtIns = [tool("zendrik-project", "project_read_file", { builtIn: true, description: "Read." }), tool("zendrik-plugins", "tools_load", { builtIn: true, description: "old" })];
  // With a 40,000-token window a cloud model gets 16,000 tokens; each MCP
  // tool here is about 350.
  const entries = [
    ...server("alpha", 20),
    ...server("beta", 30, (i) => ({ annotations: i >= 27 ? { readOnlyHint: true } : undefined })),
    ...server("gamma", 20, (i) => ({ pinned: i === 19 })),
    ...builtIns,
    ...server("delta", 2),
  ];

  test("built-ins first, then each server whole, cut to its core set or dropped to its pinned tools", () => {
    const { definitions, report, tools } = buildCatalogue(entries, { window: 40_000, local: false, lazy: false });
    const names = definitions.map((d) => d.function.name);
    expect(names.slice(0, 2)).toEqual(["project_read_file", "tools_load"]);
    expect(names.filter((n) => n.startsWith("mcp_alpha_"))).toHaveLength(20);
    const beta = names.filter((n) => n.startsWith("mcp_beta_"));
    expect(beta.length).toBeGreaterThan(3);
    expect(beta.length).toBeLessThan(30);
    expect(beta).toEqual(expect.arrayContaining(["mcp_beta_t27", "mcp_beta_t28", "mcp_beta_t29"]));
    expect(names.filter((n) => n.startsWith("mcp_gamma_"))).toEqual(["mcp_gamma_t19"]);
    expect(names.filter((n) => n.startsWith("mcp_delta_"))).toHaveLength(2);
    expect(report).toMatchObject({ trimmed: ["beta"], dropped: ["gamma"], budget: 16_000, kept: names });
    expect(report.usedTokens).toBe(Math.ceil(toolsTokens(definitions, false)));
    expect(report.usedTokens).toBeLessThanOrEqual(report.budget);
    expect(tools.map((t) => t.safeName)).toEqual(names);
    expect(catalogueOverflows(report)).toBe(true);
  });

  test("everything fits a large local window", () => {
    const { report } = buildCatalogue(entries, { window: 200_000, local: true, lazy: false });
    expect(report).toMatchObject({ dropped: [], trimmed: [], budget: 100_000 });
    expect(report.kept).toHaveLength(entries.length);
    expect(catalogueOverflows(report)).toBe(false);
  });

  test("built-ins are sent in full even past the budget", () => {
    const { report } = buildCatalogue([...builtIns, ...server("alpha", 1, () => ({ pinned: true }))], { window: 100, local: false, lazy: false });
    expect(report.kept).toEqual(["project_read_file", "tools_load", "mcp_alpha_t0"]);
    expect(report.usedTokens).toBeGreaterThan(report.budget);
  });

  test("a lazy chat sends tools_load with the current server list in place of MCP tools", () => {
    const toolsLoad = { type: "function" as const, function: { name: "tools_load", description: "servers: alpha (20)", parameters: { type: "object" } } };
    const lazy = buildCatalogue(entries, { window: 40_000, local: false, lazy: true, toolsLoad });
    expect(lazy.report.kept).toEqual(["project_read_file", "tools_load"]);
    expect(lazy.definitions[1]).toBe(toolsLoad);
    const withoutOwn = buildCatalogue(server("alpha", 3), { window: 40_000, local: false, lazy: true, toolsLoad });
    expect(withoutOwn.report.kept).toEqual(["tools_load"]);
  });
});
