// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../models/call/tokens";
import type { ToolEntry } from "../tools/types";
import { internetWording } from "./internet";
import { byCategoryPriority, coreTools, taskWords, promptTokens, SEARCH_TOOL_TOO_BIG, selectStepTools, stepBudget, toolCategory, type StepToolInput } from "./step-tools";

function entry(safeName: string, serverId = builtInServer(safeName), extra: Partial<ToolEntry> = {}): ToolEntry {
  return {
    serverId,
    mcpName: safeName,
    sourceIdentity: JSON.stringify([serverId, safeName]),
    safeName,
    description: `${safeName.replace(/_/g, " ")} tool`,
    inputSchema: { type: "object" },
    builtIn: serverId.startsWith("zendrik-"),
    ...extra,
  };
}

function builtInServer(name: string): string {
  const prefix = name.split("_")[0];
  const servers: Record<string, string> = {
    tools: "zendrik-plugins",
    project: "zendrik-project",
    web: "zendrik-web",
    kiv: "zendrik-kiv",
    zendrik: "zendrik-history",
    source: "zendrik-sources",
    document: "zendrik-documents",
    show: "zendrik-browser",
    mail: "zendrik-mail",
  };
  return servers[prefix] ?? "zendrik-other";
}

const BUILT_INS = [
  "tools_load",
  "project_list_files",
  "project_read_file",
  "project_write_file",
  "project_edit_file",
  "project_run_command",
  "project_explore",
  "web_search",
  "web_fetch",
  "web_research",
  "kiv_plan_read",
  "kiv_plan_propose",
  "kiv_open",
  "zendrik_read_result",
  "zendrik_read_history",
  "zendrik_search_history",
  "source_list",
  "document_read",
  "show_page",
  "mail_send",
].map((name) => entry(name));

const QUESTION = entry("zendrik_question", "zendrik-agent");
const PLAN = entry("zendrik_update_plan", "zendrik-agent");
const user = (content: string): ChatMessage => ({ role: "user", content });

function select(overrides: Partial<StepToolInput> = {}) {
  const result = selectStepTools({
    catalogue: BUILT_INS,
    taskText: "",
    profile: "general",
    window: 32_768,
    messages: [user("")],
    local: false,
    kivBound: false,
    ...overrides,
  });
  if ("error" in result) throw new Error(result.error.message);
  return result;
}
const kept = (overrides: Partial<StepToolInput> = {}) => select(overrides).report.kept;

describe("the step budget", () => {
  it.each([
    // W, O, run budget, prompt → budget
    [undefined, undefined, undefined, 0, 819], // W 4,096: min(819.2, 4,096 − 1,024 − 205 − 256 = 2,611)
    [4_096, undefined, undefined, 2_000, 611],
    [8_192, undefined, 500, 0, 500], // the run's own budget
    [32_768, undefined, undefined, 0, 6_553], // 20 % of W
    [32_768, 4_000, undefined, 25_000, 1_873], // 32,768 − 4,000 − 1,639 − 25,000 − 256
    [1_000, undefined, undefined, 0, 200], // O = 256, reserve 128 → 360 left; 20 % = 200
    [1_000, undefined, undefined, 500, 0], // never below zero
    [100_000, undefined, undefined, 0, 20_000], // O capped at 2,048
  ])("W %s, O %s, run budget %s, prompt %s → %s", (window, outputLimit, runToolBudget, prompt, budget) => {
    expect(stepBudget({ window, outputLimit, runToolBudget, promptTokens: prompt })).toBe(budget);
  });

  it("counts system and developer messages and everything from the last user message on", () => {
    const system: ChatMessage = { role: "system", content: "s".repeat(100) };
    const old: ChatMessage = { role: "assistant", content: "o".repeat(10_000) };
    const last = user("u".repeat(100));
    const reply: ChatMessage = { role: "assistant", content: "a".repeat(100) };
    const without = promptTokens([system, user("x"), old, last, reply], false);
    expect(without).toBe(promptTokens([system, last, reply], false));
    expect(without).toBeLessThan(300);
  });

  it("fails with the budget text when even the search tool does not fit", () => {
    const result = selectStepTools({
      catalogue: BUILT_INS,
      taskText: "",
      profile: "general",
      window: 2_048,
      messages: [user("x".repeat(4_000))],
      local: false,
      kivBound: false,
    });
    expect(result).toEqual({ error: { code: "context_budget_exceeded", message: SEARCH_TOOL_TOO_BIG } });
    expect(SEARCH_TOOL_TOO_BIG).toBe("Не помещается даже инструмент поиска. Увеличьте контекст или уменьшите обязательные инструкции/лимит ответа.");
  });
});

describe("core tools of the task", () => {
  it.each([
    ["general", "Привет, как дела?", []],
    ["development", "Почини сборку", ["project_list_files", "project_read_file", "project_write_file", "project_run_command"]],
    ["general", "Что делает utils.mjs?", ["project_list_files", "project_read_file"]],
    ["general", "Сделай обзор архитектуры проекта", ["project_explore"]],
    ["development", "Find the implementation of retries", ["project_list_files", "project_read_file", "project_explore", "project_write_file", "project_run_command"]],
    ["general", "Find the latest version of Vite and update package.json", ["web_search", "web_fetch", "project_list_files", "project_read_file"]],
    ["general", "Прочитай https://example.com и сравни с README.md", ["web_fetch", "project_list_files", "project_read_file"]],
    ["development", "Сверь код с https://example.com/api и найди в интернете примеры", [
      "web_fetch",
      "project_list_files",
      "project_read_file",
      "web_search",
      "project_write_file",
      "project_run_command",
    ]],
    ["research", "Do deep research on heat pumps", ["web_research", "web_search", "web_fetch"]],
    ["research", "Offline only: summarise heat pumps", []],
  ] as const)("%s: %s", (profile, text, names) => {
    expect(coreTools({ text, profile, wording: internetWording(text), kivBound: false }).names).toEqual(names);
  });

  it("puts sources and documents in front and KIV plan tools in front of all", () => {
    const text = "Составь техническое задание по таблице";
    const core = coreTools({ text, profile: "general", wording: internetWording(text), kivBound: true, namesSources: true, aboutDocuments: true });
    expect(core).toEqual({ names: ["kiv_plan_read", "kiv_plan_propose", "kiv_open", "source_list", "document_read"], kivPlanTools: 3 });
    const unbound = coreTools({ text, profile: "development", wording: internetWording(text), kivBound: false });
    expect(unbound.kivPlanTools).toBe(0);
    const research = coreTools({ text: "Собери материалы", profile: "research", wording: internetWording(""), kivBound: true });
    expect(research.names.slice(0, 2)).toEqual(["kiv_plan_read", "web_search"]);
  });
});

describe("the wording of files, exploration and requirements documents", () => {
  it.each([
    ["Открой src/app.tsx и lib/util.cjs", "file"],
    ["see notes.txt.", "file"],
    ["The .json format and the file extension .md", ""], // an extension without a name
    ["Посмотри json и md", ""],
    ["Проведи исследование кода", "explore"],
    ["Найди, где реализация кэша", "explore"],
    ["Find where the retry implementation lives", "explore"],
    ["Find the bug.\nThe implementation is old.", ""], // another line
    ["Переисследуй", ""], // inside a longer word
    ["Напиши ТЗ на сервис", "spec"],
    ["Составь план работ и техническое задание", "spec"],
    ["Draft a research plan", "spec"],
    ["ТЗшка", ""],
  ])("%j", (text, expected) => {
    const words = taskWords(text);
    const got = [words.codeFile && "file", words.exploration && "explore", words.requirementsDoc && "spec"].filter(Boolean).join(" ");
    expect(got).toBe(expected);
  });
});

describe("categories", () => {
  it.each([
    [entry("gitStatus", "acme-tools"), "project"],
    [entry("fetchUrl", "misc"), "web"],
    [entry("open", "browser-ctl"), "browser"],
    [entry("read_pdf", "x"), "documents"],
    [entry("run", "shell-server"), "terminal"],
    [entry("listDirectory", "x"), "filesystem"],
    [entry("ping", "x"), "other"],
  ])("%j → %s", (tool, category) => {
    expect(toolCategory(tool)).toBe(category);
  });

  it("ranks by the profile's priority and keeps catalogue order in ties", () => {
    const tools = [entry("ping", "a"), entry("search_docs", "b"), entry("git_log", "c"), entry("read_file", "d"), entry("git_diff", "e")];
    const names = (profile: "development" | "research" | "general") => byCategoryPriority(tools, profile).map((t) => t.safeName);
    expect(names("development")).toEqual(["git_log", "git_diff", "read_file", "search_docs", "ping"]);
    expect(names("research")).toEqual(["search_docs", "read_file", "git_log", "git_diff", "ping"]);
    expect(names("general")).toEqual(["ping", "search_docs", "git_log", "read_file", "git_diff"]);
  });
});

describe("the tools of a step", () => {
  it("starts with the search tool and takes at most four new candidates", () => {
    expect(kept({ taskText: "Почини сборку, прочитай README.md и найди в интернете примеры", profile: "development" })).toEqual([
      "tools_load",
      "web_search",
      "web_fetch",
      "project_list_files",
      "project_read_file",
    ]);
  });

  it("considers correction, loaded, preferred, called and core tools in this order", () => {
    const catalogue = [...BUILT_INS, entry("jira_create_issue", "jira"), entry("jira_search", "jira")];
    const report = select({
      catalogue,
      window: 16_384,
      taskText: "Почини сборку",
      profile: "development",
      loaded: ["jira_search", "jira_create_issue"],
      called: ["show_page"],
      earlierTurnsOutside: true,
      executeDevelopment: true,
    }).report;
    // four new tools: the three history tools and project_write_file; the
    // loaded ones and show_page, already called, do not count
    expect(report.kept).toEqual([
      "tools_load",
      "jira_search",
      "jira_create_issue",
      "zendrik_search_history",
      "zendrik_read_history",
      "zendrik_read_result",
      "project_write_file",
      "show_page",
    ]);
    expect(report.evicted).toEqual([]);
    expect(report.deferred).toContain("project_run_command");
    expect(report).toMatchObject({ version: 1, measurement: "estimate", lazy: true, dropped: [], trimmed: [] });
  });

  it("lets correction tools replace the preferred ones", () => {
    const preferred = kept({ storedResultPreview: true, earlierTurnsOutside: true });
    expect(preferred.slice(0, 4)).toEqual(["tools_load", "zendrik_read_result", "zendrik_search_history", "zendrik_read_history"]);
    const corrected = kept({ correction: ["project_edit_file"], storedResultPreview: true, earlierTurnsOutside: true });
    expect(corrected[1]).toBe("project_edit_file");
    expect(corrected.filter((name) => name.startsWith("zendrik_"))).toEqual([]);
  });

  it("reads each step's task text anew when the task changes between steps", () => {
    const forbidding = "Offline only. Find the implementation";
    const searching = "Найди в интернете свежие новости";
    const first = kept({ taskText: forbidding, profile: "research" });
    const other = kept({ taskText: searching, profile: "research" });
    expect(first).not.toContain("web_search");
    expect(other).toContain("web_search");
    expect(kept({ taskText: forbidding, profile: "research" })).toEqual(first);
    expect(kept({ taskText: searching, profile: "research" })).toEqual(other);
  });

  it("removes web tools when the task forbids the internet", () => {
    const report = select({ taskText: "Offline only. Find the implementation", profile: "research", loaded: ["web_search"] }).report;
    expect(report.kept).not.toContain("web_search");
    expect(report.deferred).not.toContain("web_search");
    expect(report.kept).toContain("project_explore");
  });

  it("takes only built-in and pinned tools from the scorer and category lists when a search tool exists", () => {
    const catalogue = [...BUILT_INS, entry("calendar_create_event", "cal"), entry("calendar_list_events", "cal", { pinned: true })];
    const withSearch = kept({ catalogue, taskText: "создай событие в календаре" });
    expect(withSearch[1]).toBe("calendar_list_events");
    expect(withSearch).not.toContain("calendar_create_event");
    // without a search tool every tool may be taken, up to eight
    const noSearch = catalogue.filter((t) => t.safeName !== "tools_load");
    expect(kept({ catalogue: noSearch, taskText: "создай событие в календаре" }).slice(0, 2)).toEqual(["calendar_create_event", "calendar_list_events"]);
  });

  it("keeps to 8 tools, or 16 above a window of 8,192", () => {
    const many = [...BUILT_INS.filter((t) => t.safeName !== "tools_load"), ...Array.from({ length: 30 }, (_, i) => entry(`extra_${i}`, "zendrik-extra"))];
    expect(kept({ catalogue: many, window: 8_192 })).toHaveLength(8);
    expect(kept({ catalogue: many, window: 8_193 })).toHaveLength(16);
  });

  it("reports loaded tools that do not fit as evicted and stays within the budget", () => {
    const big = (name: string) => entry(name, "big", { description: "x".repeat(2_000) });
    const catalogue = [...BUILT_INS, big("big_one"), big("big_two"), big("big_three")];
    const { report } = select({ catalogue, window: 8_192, loaded: ["big_one", "big_two", "big_three"] });
    expect(report.budget).toBe(1_638);
    expect(report.kept.slice(0, 3)).toEqual(["tools_load", "big_one", "big_two"]);
    expect(report.kept).not.toContain("big_three");
    expect(report.evicted).toEqual(["big_three"]);
    expect(report.usedTokens).toBeLessThanOrEqual(report.budget);
    expect(report.deferred).toContain("big_three");
  });

  it("adds the question tool first and the plan tool last when they leave room for the first candidate", () => {
    const withBoth = kept({ taskText: "Почини сборку", profile: "development", questionTool: QUESTION, planTool: PLAN });
    expect(withBoth[0]).toBe("tools_load");
    expect(withBoth[1]).toBe("zendrik_question");
    expect(withBoth[withBoth.length - 1]).toBe("zendrik_update_plan");
    expect(withBoth).toHaveLength(7); // search, question, four new candidates, plan

    // a budget with room for the search tool and one candidate only
    const big = entry("project_list_files", "zendrik-project", { description: "y".repeat(600) });
    const catalogue = [BUILT_INS[0], big];
    const tight = select({ catalogue, taskText: "Почини сборку", profile: "development", window: 4_096, runToolBudget: 310, questionTool: QUESTION, planTool: PLAN });
    expect(tight.report.kept).toEqual(["tools_load", "project_list_files"]);
  });

  it("offers only the tools the mode allows", () => {
    expect(kept({ taskText: "Почини сборку", profile: "development", allowed: (t) => !/write|run/.test(t.safeName) })).toEqual([
      "tools_load",
      "project_list_files",
      "project_read_file",
      "project_edit_file",
      "project_explore",
    ]);
  });
});
