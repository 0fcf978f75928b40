import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until, type Payload } from "../../../test/kernel-engine";
import { createKernelClient, type StreamInput } from "./client";

const ENTRIES = [
  { serverId: "zendrik-project", mcpName: "project_read_file", sourceIdentity: "x", safeName: "project_read_file", description: "", inputSchema: { type: "object" }, annotations: { readOnlyHint: true }, builtIn: true },
];

function input(): StreamInput {
  return {
    accountId: "acc",
    chatId: "chat",
    provider: "local",
    request: { text: "Прочитай src/a.ts и запусти npm test", messages: [], binding: { model: "qwen", provider: "local" }, assistantId: "asst-1", storageKey: "key" },
    registry: ENTRIES,
    internetForbidden: false,
    config: { text: "Прочитай src/a.ts и запусти npm test", modelId: "qwen", permissionMode: "auto", maxSteps: null, executionBudget: { version: 2 } },
    permission: { mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false },
    execution: { internetForbidden: false, policy: () => ({ mode: "auto", rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false }) },
  };
}

function setup(options: { startFails?: boolean } = {}) {
  const engine = new FakeEngine();
  engine.handlers.set("Start", (p: Payload) => {
    const run = engine.addRun("run-1", { commandId: p.commandId, config: p.config, request: p.request });
    if (options.startFails) throw "Kernel: engine_busy";
    return structuredClone(run.snapshot);
  });
  const clock = new ManualClock();
  const client = createKernelClient({
    invoke: engine.invoke,
    status: async () => ({ engine: "zendrik-kernel-v1", available: true, background: true }),
    execute: async () => ({ status: "succeeded", data: "" }),
    executorId: "exec-1",
    clock,
    newId: () => "cmd-1",
  });
  return { engine, clock, client };
}

async function finish(engine: FakeEngine, clock: ManualClock, fields: Record<string, unknown>) {
  await until(() => engine.count("Snapshot") > 0);
  engine.update("run-1", fields);
  await until(() => clock.sleeping() === 1);
  clock.advance(200);
}

describe("kernel client stream", () => {
  test("a background run starts with routes for every offered tool and ends with the run's answer", async () => {
    const { engine, clock, client } = setup();
    const projections: string[] = [];
    const done = client.stream(input(), new AbortController().signal, { onProjection: (p, phase) => projections.push(`${p.agentRun.state}:${phase}`) });
    await finish(engine, clock, { state: "completed", result: { text: "Готово" } });
    await expect(done).resolves.toEqual({ runId: "run-1", cancelled: false, text: "Готово" });
    const start = engine.sent.find((p) => p.command === "Start")!;
    expect(Object.keys(start).sort()).toEqual(["chatId", "command", "commandId", "config", "request", "scope"]);
    const request = start.request as { tools: { id: string }[]; toolRoutes: { id: string; permission: string }[] };
    expect(request.tools.map((t) => t.id)).toEqual(request.toolRoutes.map((r) => r.id));
    expect(request.toolRoutes.every((r) => typeof r.permission === "string")).toBe(true);
    expect(start.config).toMatchObject({ executor: "background-v1", completion: { checks: [{ arguments: { command: "npm test" } }] } });
    expect(projections.at(-1)).toBe("completed:generating");
    expect(client.activeRun(SCOPE, "chat")).toBeNull();
  });

  test("a second task in the same chat is refused while the first runs", async () => {
    const { engine, clock, client } = setup();
    const first = client.stream(input(), new AbortController().signal, { onProjection: () => {} });
    await until(() => client.activeRun(SCOPE, "chat") === "run-1");
    await expect(client.stream(input(), new AbortController().signal, { onProjection: () => {} })).rejects.toMatchObject({
      code: "active_run_conflict",
      message: "В этом чате уже выполняется задача.",
    });
    await finish(engine, clock, { state: "cancelled" });
    await expect(first).resolves.toMatchObject({ cancelled: true });
  });

  test("after a failed Start the stored run is adopted and followed", async () => {
    const { engine, clock, client } = setup({ startFails: true });
    const done = client.stream(input(), new AbortController().signal, { onProjection: () => {} });
    await finish(engine, clock, { state: "blocked", error: { code: "task_needs_input", message: "Нужен доступ к репозиторию." } });
    await expect(done).rejects.toMatchObject({ code: "task_needs_input", message: "Нужен доступ к репозиторию." });
    expect(engine.commands().slice(0, 2)).toEqual(["Start", "List"]);
  });

  test("a confirmed steer of the live run is shown at once", async () => {
    const { engine, clock, client } = setup();
    const steered: unknown[] = [];
    engine.handlers.set("Steer", (p: Payload) => {
      const run = engine.runs.get("run-1")!;
      engine.update("run-1", { steering: [{ id: p.inputId, text: p.text, status: "pending" }] });
      return structuredClone(run.snapshot);
    });
    const done = client.stream(input(), new AbortController().signal, { onProjection: (p, phase) => steered.push([p.agentRun.steering, phase]) });
    await until(() => client.activeRun(SCOPE, "chat") === "run-1");
    await client.steerChat(SCOPE, "chat", null, "добавь тесты");
    expect(steered.at(-1)).toEqual([[{ id: "cmd-1", text: "добавь тесты", status: "pending" }], "steering"]);
    await finish(engine, clock, { state: "completed", result: { text: "ok" } });
    await done;
  });
});
