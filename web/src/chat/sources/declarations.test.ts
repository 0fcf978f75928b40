// @vitest-environment node
import { describe, expect, test } from "vitest";
import { runTools, startConfig } from "../kernel/start";
import { CHAT_SERVERS } from "../chat-view/context";
import { buildRegistry, type ServerTools } from "../tools/registry";
import { checkInputSchema } from "../tools/schema";
import { toolRoutes } from "../tools/routes";
import { chatServers, CLOCK_TOOL, EXPLORE_TOOL, HISTORY_TOOLS, JOB_TOOLS, RESEARCH_TOOL, runEngineTools, SOURCE_TOOLS } from "./declarations";

const WEB: ServerTools = { serverId: "zendrik-web", builtIn: true, tools: [{ name: "web_search", inputSchema: { type: "object" } }] };
const names = (servers: readonly ServerTools[]) => {
  const built = buildRegistry(servers);
  if (!built.ok) throw new Error(built.error.code);
  expect(built.excluded).toEqual([]);
  return built.entries.map((entry) => `${entry.serverId}:${entry.safeName}`);
};
const ENGINE_TOOLS = ["zendrik-project:project_job_start", "zendrik-project:project_explore", "zendrik-sources:source_list", "zendrik-sources:source_read", "zendrik-sources:source_search"];

describe("the engine's tools in a chat's catalogue", () => {
  test("every declaration is an object schema the checker accepts, closed to other keys", () => {
    for (const tool of [...SOURCE_TOOLS, ...JOB_TOOLS, EXPLORE_TOOL, RESEARCH_TOOL, ...HISTORY_TOOLS, CLOCK_TOOL]) {
      expect(checkInputSchema(tool.inputSchema), tool.name).toBe(true);
      expect(tool.inputSchema).toMatchObject({ type: "object", additionalProperties: false });
    }
  });

  test("with the bridge to the engine, the sources, jobs and explorer join the chat's servers; without it none of them", () => {
    const withEngine = names(chatServers([...CHAT_SERVERS, WEB], { agentKernelRequest: () => undefined }));
    expect(withEngine).toEqual(expect.arrayContaining([...ENGINE_TOOLS, "zendrik-web:web_research", "zendrik-project:project_job_cancel"]));
    const without = names(chatServers([...CHAT_SERVERS, WEB], {}));
    expect(without.filter((name) => /source_|project_job_|project_explore|web_research/.test(name))).toEqual([]);
  });

  test("the researcher comes only with the web tools", () => {
    const withEngine = names(chatServers(CHAT_SERVERS, { agentKernelRequest: () => undefined }));
    expect(withEngine).toEqual(expect.arrayContaining(ENGINE_TOOLS));
    expect(withEngine.some((name) => name.endsWith("web_research"))).toBe(false);
  });

  test("the same servers give the same list, so the registry keeps its per-server results", () => {
    const bridge = { agentKernelRequest: () => undefined };
    expect(chatServers(CHAT_SERVERS, bridge)).toBe(chatServers(CHAT_SERVERS, bridge));
  });

  test("sources are read-only; a job start is destructive and its status and output read-only", () => {
    const entries = buildRegistry(chatServers(CHAT_SERVERS, { agentKernelRequest: 1 }));
    if (!entries.ok) throw new Error("registry");
    const readOnly = (name: string) => entries.entries.find((entry) => entry.safeName === name)?.annotations?.readOnlyHint;
    expect(["source_list", "source_read", "source_search", "project_job_status", "project_job_output", "project_explore"].map(readOnly)).toEqual(Array(6).fill(true));
    expect(entries.entries.find((entry) => entry.safeName === "project_job_start")?.annotations).toMatchObject({ readOnlyHint: false, destructiveHint: true });
  });
});

describe("the journal and the clock on every run", () => {
  test("a run's tools carry the journal tools pinned and the clock unpinned, all read-only and on their own servers", () => {
    const routes = toolRoutes(runTools([], false));
    const of = (id: string) => routes.find((route) => route.id === id);
    for (const id of ["zendrik_read_result", "zendrik_read_history", "zendrik_search_history"]) {
      expect(of(id)).toMatchObject({ serverId: "zendrik-history", name: id, pinned: true, annotations: { readOnlyHint: true } });
    }
    expect(of("zendrik_wait")).toMatchObject({ serverId: "zendrik-clock", pinned: false, annotations: { readOnlyHint: true } });
    expect(runTools([], true).map((entry) => entry.safeName)).toEqual(expect.arrayContaining(["zendrik_read_result", "zendrik_wait"]));
  });

  test("they count as read tools of the run and never as changes", () => {
    const tools = runTools([], false);
    const { config } = startConfig({ text: "", modelId: "m", tools, permissionMode: "auto", background: true, maxSteps: null, executionBudget: null } as never);
    const task = config.task as { readonlyToolIds: string[] };
    const completion = config.completion as { mutationToolIds: string[] };
    expect(task.readonlyToolIds).toEqual(expect.arrayContaining(runEngineTools().map((entry) => entry.safeName)));
    expect(completion.mutationToolIds.filter((id) => id.startsWith("zendrik_"))).toEqual([]);
  });

  test.each([
    ["an external server", { serverId: "files", builtIn: false, tools: [{ name: "zendrik_read_history", inputSchema: { type: "object" } }] }],
    ["a built-in server", { serverId: "zendrik-notes", builtIn: true, tools: [{ name: "zendrik_search_history", inputSchema: { type: "object" } }] }],
  ])("a registry holding a journal tool's name on %s fails as reserved", (_name, server) => {
    expect(buildRegistry([...CHAT_SERVERS, server])).toMatchObject({
      ok: false,
      error: { code: "reserved_tool_name", message: "Имя служебного инструмента зарезервировано ядром." },
    });
  });

  test("a registry tool whose schema fails is left out of the routes", () => {
    const broken: ServerTools = { serverId: "files", builtIn: false, tools: [{ name: "bad", inputSchema: { type: "string" } }, { name: "good", inputSchema: { type: "object" } }] };
    const built = buildRegistry([broken]);
    if (!built.ok) throw new Error("registry");
    expect(built.excluded).toEqual([expect.objectContaining({ name: "bad", code: "tool_schema_error" })]);
    expect(toolRoutes(runTools(built.entries, false)).map((route) => route.name)).not.toContain("bad");
  });
});
