// @vitest-environment node
import { beforeEach, describe, expect, test } from "vitest";
import { answerToolsLoad, forgetChat, loadedTools, parseToolsLoadArgs, queryTools, stepLoadedTools, toolsLoadDefinition, toolsLoadDescription } from "./tools-load";
import { checkInputSchema } from "./schema";
import type { ToolEntry } from "./types";

function tool(serverId: string, name: string, description = "", extra: Partial<ToolEntry> = {}): ToolEntry {
  return {
    serverId,
    mcpName: name,
    safeName: `mcp_${serverId}_${name}`,
    sourceIdentity: JSON.stringify([serverId, name]),
    description,
    inputSchema: { type: "object" },
    builtIn: false,
    ...extra,
  };
}

const ENTRIES: ToolEntry[] = [
  { ...tool("zendrik-project", "project_read_file", "Read a file"), safeName: "project_read_file", builtIn: true },
  tool("github", "create_issue", "Create an issue in a repository"),
  tool("github", "list_issues", "List issues of a repository", { annotations: { readOnlyHint: true } }),
  tool("gitlab", "create_issue", "Open a new issue"),
  tool("calendar", "list_events", "Events of a calendar between two dates"),
  tool("calendar", "create_event", "Add an event, e.g. an issue review meeting"),
];

const call = (args: unknown, chatId = "chat-1", entries = ENTRIES) => answerToolsLoad(args, { chatId, entries, local: false });

beforeEach(() => {
  forgetChat("chat-1");
  forgetChat("chat-2");
});

describe("tools_load arguments", () => {
  test.each([
    [{}, { mode: "load", offset: 0 }],
    [{ mode: "search", query: "issue", offset: 8 }, { mode: "search", query: "issue", offset: 8 }],
    [{ tools: Array(16).fill("x") }, { mode: "load", offset: 0 }],
    [{ mode: "find" }, null],
    [{ query: "q".repeat(513) }, null],
    [{ tools: Array(17).fill("x") }, null],
    [{ tools: ["n".repeat(129)] }, null],
    [{ server: "s".repeat(129) }, null],
    [{ offset: 513 }, null],
    [{ offset: 1.5 }, null],
    [{ other: 1 }, null],
    [[], null],
  ])("%j reads as %j", (args, expected) => {
    const parsed = parseToolsLoadArgs(args);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });

  test("the schema is one the registry accepts", () => {
    expect(checkInputSchema(toolsLoadDefinition(ENTRIES).function.parameters)).toBe(true);
  });
});

describe("tools_load description", () => {
  test("lists loadable servers with their counts", () => {
    expect(toolsLoadDescription(ENTRIES)).toMatch(/Плагины: github \(2\), gitlab \(1\), calendar \(2\)\.$/);
  });

  test("shows eight groups, then how to page", () => {
    const many = Array.from({ length: 11 }, (_, i) => tool(`s${i}`, "t"));
    const text = toolsLoadDescription(many);
    expect(text).toContain("s7 (1).");
    expect(text).not.toContain("s8 (1)");
    expect(text).toMatch(/Ещё 3 — tools_load с mode=search и offset=8\.$/);
    expect(call({ mode: "search", offset: 8 }, "chat-1", many).text).toBe("Плагины: s8 (1), s9 (1), s10 (1).");
  });
});

describe("tools_load lookups", () => {
  test("by safe or server name; unknown names say so", () => {
    const answer = call({ tools: ["mcp_github_create_issue", "list_events", "nope"] });
    expect(answer.loaded).toEqual(["mcp_github_create_issue", "mcp_calendar_list_events"]);
    expect(answer.text).toContain("Инструмента «nope» нет среди подключённых плагинов.");
    expect(call({ tools: ["project_read_file"] })).toEqual({ text: "Инструмента «project_read_file» нет среди подключённых плагинов.", loaded: [], failed: true });
  });

  test.each([
    ["github", ["mcp_github_create_issue", "mcp_github_list_issues"]],
    ["CALEN", ["mcp_calendar_list_events", "mcp_calendar_create_event"]],
  ])("server %j loads %j", (server, loaded) => {
    expect(call({ server }).loaded).toEqual(loaded);
  });

  test("an unknown server lists those connected, or none", () => {
    expect(call({ server: "jira" }).text).toBe("Плагина «jira» нет. Подключены: github, gitlab, calendar.");
    expect(call({ server: "jira" }, "chat-1", ENTRIES.slice(0, 1)).text).toBe("Плагина «jira» нет. Подключены: ни одного.");
  });

  test("a large server loads its core set and names the others; a long one its first forty", () => {
    const big = Array.from({ length: 30 }, (_, i) => tool("big", `t${i}`, "x".repeat(1_000), { annotations: i === 29 ? { readOnlyHint: true } : undefined }));
    const answer = call({ server: "big" }, "chat-1", big);
    expect(answer.loaded[0]).toBe("mcp_big_t0");
    expect(answer.loaded).toContain("mcp_big_t29");
    expect(answer.loaded.length).toBeLessThan(30);
    expect(answer.text).toMatch(/^Плагин «big» большой: загружен основной набор \(.*\)\. Остальные загружай по именам: .*mcp_big_t28\.$/);
    const long = Array.from({ length: 45 }, (_, i) => tool("long", `t${i}`));
    const first = call({ server: "long" }, "chat-2", long);
    expect(first.loaded).toHaveLength(40);
    expect(first.text).toBe("Плагин «long»: загружены первые 40 из 45; остальные загружай по именам.");
  });

  test("a query ranks name hits over description hits and finds nothing with its text", () => {
    expect(queryTools(ENTRIES, "issue").map((t) => t.safeName)).toEqual(["mcp_github_create_issue", "mcp_github_list_issues", "mcp_gitlab_create_issue", "mcp_calendar_create_event"]);
    expect(call({ mode: "search", query: "issue" }).loaded).toEqual([]);
    expect(call({ mode: "search", query: "квантовый телепорт" })).toEqual({
      text: "По запросу «квантовый телепорт» ничего не нашлось — выбери имена из списка в описании tools_load.",
      loaded: [],
      failed: true,
    });
  });

  test("a query returns the best eight", () => {
    const many = Array.from({ length: 12 }, (_, i) => tool("s", `report_${i}`));
    expect(queryTools(many, "report")).toHaveLength(8);
    expect(queryTools(many, "report", 8)).toHaveLength(4);
  });
});

describe("loaded tools", () => {
  test("stay loaded for their chat; a step offers the three most recent that fit", () => {
    call({ tools: ["create_issue", "list_issues"] });
    call({ tools: ["list_events", "create_event"] });
    expect(loadedTools("chat-1")).toEqual(["mcp_calendar_create_event", "mcp_calendar_list_events", "mcp_github_list_issues", "mcp_github_create_issue"]);
    expect(loadedTools("chat-2")).toEqual([]);
    expect(stepLoadedTools("chat-1", ENTRIES, 10_000, false).map((t) => t.safeName)).toEqual([
      "mcp_calendar_create_event",
      "mcp_calendar_list_events",
      "mcp_github_list_issues",
    ]);
    expect(stepLoadedTools("chat-1", ENTRIES, 0, false)).toEqual([]);
    call({ tools: ["list_issues"] });
    expect(loadedTools("chat-1")[0]).toBe("mcp_github_list_issues");
    expect(loadedTools("chat-1")).toHaveLength(4);
  });
});
