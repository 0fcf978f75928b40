// @vitest-environment node
import { describe, expect, test } from "vitest";
import { PLAN_TOOL, QUESTION_TOOL } from "../tools/registry";
import type { ToolEntry } from "../tools/types";
import { requestedChecks } from "./checks";
import { chooseProfile, PROFILE_REASONS, profileScores } from "./profile";
import { createRequests, kernelScope } from "./requests";
import { ActiveRuns, checkResume, runTools, startConfig, startOrAdopt, statusCache, type ResumeTarget, type SavedRun } from "./start";

function tool(serverId: string, name: string, readOnlyHint?: boolean): ToolEntry {
  return {
    serverId,
    mcpName: name,
    sourceIdentity: JSON.stringify([serverId, name]),
    safeName: name,
    description: "",
    inputSchema: { type: "object" },
    annotations: readOnlyHint === undefined ? undefined : { readOnlyHint },
    builtIn: serverId.startsWith("zendrik-"),
  };
}

const PROJECT_TOOLS = [
  tool("zendrik-project", "project_read_file", true),
  tool("zendrik-project", "project_write_file"),
  tool("zendrik-project", "project_run_command"),
  tool("zendrik-project", "project_search", true),
];
const WEB_TOOLS = [tool("zendrik-web", "web_search", true), tool("zendrik-web", "web_fetch", true)];

describe("run profile", () => {
  test.each([
    ["a bug fix naming a source file", "Исправь ошибку в src/app.ts, тест падает", PROJECT_TOOLS, "development", PROFILE_REASONS.development],
    ["a code fence", "Почему код не работает?\n```\nconst x = 1\n```", [], "development", PROFILE_REASONS.development],
    ["evidence-gathering with web tools", "Исследуй гипотезу и найди научные статьи и источники", WEB_TOOLS, "research", PROFILE_REASONS.research],
    ["both kinds of words", "Найди статью про баг и исправь", [], "general", PROFILE_REASONS.mixed],
    ["a plain request", "Напиши письмо коллеге", [], "general", PROFILE_REASONS.none],
    ["too weak a lead", "fix the bug", [], "general", PROFILE_REASONS.none],
  ])("%s", (_name, text, tools, id, reason) => {
    expect(chooseProfile({ text, tools })).toEqual({ id, reason });
  });

  test("project tools add to implementation only once it already scores 3", () => {
    const weak = profileScores({ text: "fix", tools: PROJECT_TOOLS, projectFolder: "/p" });
    const strong = profileScores({ text: "fix the bug in main.rs", tools: PROJECT_TOOLS, projectFolder: "/p" });
    expect(weak.implementation).toBe(1);
    // fix, bug, a source file (3), the folder, project tools.
    expect(strong.implementation).toBe(2 + 3 + 1 + 1);
  });

  test("web tools add to research only when it already scores", () => {
    expect(profileScores({ text: "напиши письмо", tools: WEB_TOOLS }).research).toBe(0);
    expect(profileScores({ text: "найди источники", tools: WEB_TOOLS }).research).toBe(2);
  });

  test("a profile of the run's metadata wins", () => {
    expect(chooseProfile({ text: "fix the bug in main.rs", tools: [], metadata: { id: "research" } }).id).toBe("research");
  });
});

describe("requested verification", () => {
  test.each([
    ["запусти npm test", ["npm test"]],
    ["не нужно запускать npm test", []],
    ["Не запускай тесты, но потом запусти npm test", []],
    ["run cargo test && rm -rf x", []],
    ["run cargo test; echo done", []],
    ["run `cargo test` | tee log", []],
    ["Please run `cargo test` and then execute go test ./...", ["cargo test", "go test ./..."]],
    ["выполни node scripts/check.mjs", ["node scripts/check.mjs"]],
    ["run pnpm run lint, then run yarn run build", ["pnpm run lint", "yarn run build"]],
    ["don't run npm test", []],
    ["npm test", []],
    ["run npm testing", []],
    ["run npm test, run npm test", ["npm test"]],
    ["запусти npm test.", ["npm test"]],
    ["run npm test; run npm run build. run npm run lint. run cargo test. run go test ./... . run pnpm test.", ["npm run build", "npm run lint", "cargo test", "go test ./..."]],
  ])("%j", (text, commands) => {
    const checks = requestedChecks(text);
    expect(checks.map((c) => c.arguments.command)).toEqual(commands);
    checks.forEach((check, i) =>
      expect(check).toEqual({ id: `requested-verification-${i + 1}`, kind: "command", toolId: "project_run_command", arguments: check.arguments, result: {}, afterMutations: true }),
    );
  });
});

describe("start configuration", () => {
  const tools = runTools([...PROJECT_TOOLS, ...WEB_TOOLS, tool("zendrik-plugins", "tools_load", true), tool("files", "rm")], false);
  const base = { modelId: "m", tools, permissionMode: "manual", background: true, maxSteps: null, executionBudget: { version: 2 } };

  test("every run carries the question and plan tools, then the journal and the clock", () => {
    const names = tools.map((t) => t.safeName);
    expect(names.slice(-6)).toEqual([QUESTION_TOOL, PLAN_TOOL, "zendrik_read_result", "zendrik_read_history", "zendrik_search_history", "zendrik_wait"]);
    expect(runTools(tools, false)).toHaveLength(tools.length);
  });

  test("web tools are left out when the internet is ruled out", () => {
    expect(runTools(WEB_TOOLS, true).map((t) => t.serverId)).toEqual(["zendrik-agent", "zendrik-agent", "zendrik-history", "zendrik-history", "zendrik-history", "zendrik-clock"]);
  });

  test("the task, completion and recovery sections name the right tools", () => {
    const { config } = startConfig({ ...base, text: "Исправь баг в main.rs и запусти npm test" });
    expect(config.executor).toBe("background-v1");
    expect(config.task).toMatchObject({ version: 3, maxStalledReviews: 3, maxRepeatedOperations: 8, discoveryToolIds: ["tools_load"] });
    const task = config.task as { readonlyToolIds: string[] };
    expect(task.readonlyToolIds).toEqual(expect.arrayContaining(["project_read_file", "web_search", "project_explore", "tools_load"]));
    expect(task.readonlyToolIds).not.toContain("rm");
    const completion = config.completion as { mutationToolIds: string[]; checks: { arguments: { command: string } }[] };
    expect(completion.mutationToolIds).toEqual(["project_write_file", "project_run_command", "rm"]);
    expect(completion.checks.map((c) => c.arguments.command)).toEqual(["npm test"]);
    expect(config.recovery).toEqual({ version: 1, maxContinuations: 2, maxNoProgressTurns: 3, maxRecallTurns: 32, discoveryToolIds: ["tools_load"], searchToolIds: ["project_search"] });
    expect(config.planning).toEqual({ version: 1, approval: "none" });
    expect(config.recoverToolErrors).toBe(true);
    expect(config).not.toHaveProperty("research");
    expect(config).not.toHaveProperty("modelAdjustments");
  });

  test("plan mode asks for the plan before changes; research gets its section; adjustments are remembered", () => {
    const { config } = startConfig({
      ...base,
      background: false,
      permissionMode: "plan",
      text: "Исследуй гипотезу, найди статьи и источники, сделай обзор литературы",
      modelAdjustments: { maxTokens: 2048 },
      requirements: [{ id: "own" }],
    });
    expect(config.planning).toEqual({ version: 1, approval: "before_changes" });
    expect(config.research).toEqual({ version: 1 });
    expect(config.modelAdjustments).toEqual({ maxTokens: 2048 });
    expect(config).not.toHaveProperty("executor");
    expect((config.completion as { checks: unknown[] }).checks).toEqual([{ id: "own" }]);
  });
});

describe("resume checks", () => {
  const route = { id: "mcp_rm", serverId: "files", name: "rm", connectionBinding: { generation: "1", configDigest: "a".repeat(64) } };
  const saved: SavedRun = {
    chatId: "chat",
    request: {
      assistantId: "asst-1",
      storageKey: "key",
      binding: { model: "m", provider: "p", baseUrl: "http://x/v1", modelMode: "openai", cwd: "/p", accessMode: "plan" },
      toolRoutes: [route, { id: "project_read_file", serverId: "zendrik-project", name: "project_read_file" }, { id: "mcp_ls", serverId: "files", name: "ls" }],
      tools: [{ id: "mcp_rm", function: { name: "mcp_rm", parameters: { type: "object" } } }],
    },
    turns: [{ steps: [{ kind: "model", toolCalls: [{ function: { name: "mcp_rm" } }] }] }],
  };
  const target = (change: Partial<ResumeTarget> = {}): ResumeTarget => ({
    chatId: "chat",
    assistantId: "asst-1",
    storageKey: "key",
    binding: { model: "m", provider: "p", baseUrl: "http://x/v1", modelMode: "openai", cwd: "/p" },
    accessMode: "auto",
    routes: [route, { id: "project_read_file", serverId: "zendrik-project", name: "project_read_file" }, { id: "mcp_ls", serverId: "files", name: "ls" }],
    parameters: new Map([["mcp_rm", { type: "object" }]]),
    ...change,
  });

  test("an unchanged run under auto after plan resumes", () => {
    expect(checkResume(saved, target())).toEqual({ dropped: [] });
  });

  test.each([
    ["another chat", { chatId: "other" }, "invalid_resume", "Задача относится к другому чату."],
    ["another assistant message", { assistantId: "asst-2" }, "invalid_resume", "Задача относится к другому чату."],
    ["another model", { binding: { model: "n", provider: "p", baseUrl: "http://x/v1", modelMode: "openai", cwd: "/p" } }, "resume_binding_changed", "Для продолжения выберите прежнюю модель и рабочую папку задачи."],
    ["another folder", { binding: { model: "m", provider: "p", baseUrl: "http://x/v1", modelMode: "openai", cwd: "/q" } }, "resume_binding_changed", "Для продолжения выберите прежнюю модель и рабочую папку задачи."],
    ["a stricter access mode", { accessMode: "manual" }, "resume_binding_changed", "Для продолжения выберите прежнюю модель и рабочую папку задачи."],
    ["another protocol", { binding: { model: "m", provider: "p", baseUrl: "http://x/v1", modelMode: "anthropic", cwd: "/p" } }, "resume_binding_changed", "Изменился протокол или источник модели. Для продолжения восстановите прежнее подключение."],
    ["a used tool reconnected elsewhere", { routes: [{ ...route, connectionBinding: { generation: "2", configDigest: "b".repeat(64) } }] }, "resume_tools_changed", "Инструмент «rm» изменился или отключён. Для продолжения восстановите его прежнее подключение или начните новую задачу."],
    ["a used tool with new parameters", { parameters: new Map([["mcp_rm", { type: "object", required: ["force"] }]]) }, "resume_tools_changed", "Инструмент «rm» изменился или отключён. Для продолжения восстановите его прежнее подключение или начните новую задачу."],
    ["a built-in tool gone", { routes: [route, { id: "mcp_ls", serverId: "files", name: "ls" }] }, "resume_tools_changed", "Инструмент «project_read_file» изменился или отключён. Для продолжения восстановите его прежнее подключение или начните новую задачу."],
  ])("%s is refused", (_name, change, code, message) => {
    expect(() => checkResume(saved, target(change))).toThrow(expect.objectContaining({ code, message }));
  });

  test("an unused tool that changed is dropped", () => {
    expect(checkResume(saved, target({ routes: target().routes.filter((r) => r.id !== "mcp_ls") }))).toEqual({ dropped: ["mcp_ls"] });
  });
});

describe("Start and adoption", () => {
  const fields = {
    commandId: "cmd-1",
    chatId: "chat",
    request: { text: "t", messages: [], tools: [], binding: {}, toolRoutes: [], assistantId: "a", storageKey: "k" },
    config: {},
  };

  function engine(listed: unknown[], listFails = false) {
    const sent: string[] = [];
    const requests = createRequests(
      async (payload) => {
        sent.push(payload.command as string);
        if (payload.command === "Start") throw "Kernel: engine_busy";
        if (listFails) throw "Kernel: engine_busy";
        return { runs: listed };
      },
      kernelScope("acc"),
      "exec",
    );
    return { sent, requests };
  }

  test("a failed Start adopts the chat's run with the same command id", async () => {
    const { sent, requests } = engine([{ id: "run-0", commandId: "cmd-0" }, { id: "run-1", commandId: "cmd-1" }]);
    await expect(startOrAdopt(requests, fields)).resolves.toMatchObject({ id: "run-1" });
    expect(sent).toEqual(["Start", "List"]);
  });

  test.each([
    ["no run with that command id", engine([{ id: "run-0", commandId: "cmd-0" }])],
    ["the list failing too", engine([], true)],
  ])("with %s the Start failure stands", async (_name, { requests }) => {
    await expect(startOrAdopt(requests, fields)).rejects.toMatchObject({ code: "engine_busy" });
  });

  test("a second run in the same chat is refused", () => {
    const runs = new ActiveRuns();
    runs.claim("k");
    expect(() => runs.claim("k")).toThrow(expect.objectContaining({ code: "active_run_conflict", message: "В этом чате уже выполняется задача." }));
    runs.release("k");
    expect(() => runs.claim("k")).not.toThrow();
  });
});

describe("engine status", () => {
  test("asked once while it answers; a failure is asked again", async () => {
    let asks = 0;
    let fail = true;
    const status = statusCache(async () => {
      asks += 1;
      if (fail) throw new Error("down");
      return { engine: "zendrik-kernel-v1", available: true, background: true };
    });
    await expect(status("local")).rejects.toThrow("down");
    fail = false;
    await expect(status("local")).resolves.toMatchObject({ background: true });
    await status("local");
    expect(asks).toBe(2);
  });

  test.each([
    ["Codex", "codex", async () => ({ available: true }), "legacy_engine", "Этот путь использует внешний движок."],
    ["a bridge without status", "local", undefined, "legacy_engine", "Этот путь использует внешний движок."],
    ["an unavailable engine", "local", async () => ({ available: false, reason: "нет файлов" }), "kernel_unavailable", "Агентное ядро недоступно: нет файлов"],
    ["no reason given", "local", async () => ({ available: false }), "kernel_unavailable", "Агентное ядро недоступно: нет сервиса"],
  ])("%s is refused", async (_name, provider, ask, code, message) => {
    await expect(statusCache(ask)(provider)).rejects.toMatchObject({ code, message });
  });
});
