// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until } from "../../../test/kernel-engine";
import { pollRun, type PollOptions, type WorkItem } from "./poll";
import { createRequests } from "./requests";
import { runOutcome, runPhase, SnapshotChain, type Accepted, type RunSnapshot } from "./snapshot";

function setup(options: Partial<PollOptions> = {}, before: (engine: FakeEngine) => void = () => {}) {
  const engine = new FakeEngine();
  engine.addRun("run-1");
  before(engine);
  const clock = new ManualClock();
  const requests = createRequests(engine.invoke, SCOPE, "exec-1");
  const chain = new SnapshotChain({ runId: "run-1", chatId: "chat", scope: SCOPE });
  const published: Accepted[] = [];
  const executions: { item: WorkItem; signal: AbortSignal; finish: () => void; fail: (e: unknown) => void }[] = [];
  const execute = (item: WorkItem, signal: AbortSignal) =>
    new Promise<void>((finish, fail) => executions.push({ item, signal, finish, fail }));
  const done = pollRun({ requests, chain, runId: "run-1", background: false, execute, publish: (a) => published.push(a), clock, ...options });
  done.catch(() => undefined);
  // One cycle: the next Snapshot goes out once the clock passes the interval.
  const cycle = async () => {
    const before = engine.count("Snapshot");
    await until(() => clock.sleeping() === 1, "the loop sleeping");
    clock.advance(200);
    await until(() => engine.count("Snapshot") > before, "the next Snapshot");
  };
  return { engine, clock, published, executions, done, cycle };
}

const toolItem = (id: string, runId = "run-1"): Record<string, unknown> => ({ id, kind: "tool", runId, operation: { id: `op-${id}`, toolId: "t", arguments: {} } });

describe("poll loop", () => {
  test("a slow Snapshot is never doubled: the next one goes out 200 ms after the reply", async () => {
    const { engine, clock } = setup({}, (e) => e.hold("Snapshot"));
    await until(() => engine.count("Snapshot") === 1);
    clock.advance(10_000);
    await until(() => engine.inFlight.get("Snapshot") === 1);
    expect(engine.count("Snapshot")).toBe(1);
    engine.release("Snapshot");
    await until(() => clock.sleeping() === 1);
    clock.advance(199);
    await until(() => engine.count("Work") === 1);
    expect(engine.count("Snapshot")).toBe(1);
    clock.advance(1);
    await until(() => engine.count("Snapshot") === 2);
    expect(engine.maxInFlight.get("Snapshot")).toBe(1);
  });

  test("work items run side by side, each once, each with its own signal", async () => {
    const { engine, executions, cycle } = setup();
    engine.runs.get("run-1")!.work = [toolItem("w1"), toolItem("w2")];
    await until(() => executions.length === 2);
    await cycle();
    await cycle();
    expect(executions.map((e) => e.item.id)).toEqual(["w1", "w2"]);
    expect(executions[0].signal).not.toBe(executions[1].signal);
    executions[0].finish();
    await cycle();
    expect(executions).toHaveLength(2);
  });

  test.each([
    [{ state: "completed", result: { text: "готово" } }],
    [{ state: "paused", interruption: { id: "i-1", reason: "budget", limit: "modelRequests" } }],
  ])("a finished or paused run ends the loop, aborts running work and answers the last snapshot: %j", async (fields) => {
    const { engine, executions, done, cycle } = setup();
    engine.runs.get("run-1")!.work = [toolItem("w1")];
    await until(() => executions.length === 1);
    engine.update("run-1", fields);
    await cycle();
    await expect(done).resolves.toMatchObject({ state: fields.state });
    expect(executions[0].signal.aborted).toBe(true);
  });

  test("a stopping run aborts its work but goes on polling", async () => {
    const { engine, executions, cycle } = setup();
    engine.runs.get("run-1")!.work = [toolItem("w1")];
    await until(() => executions.length === 1);
    engine.update("run-1", { state: "stopping" });
    await cycle();
    await until(() => executions[0].signal.aborted);
    await cycle();
  });

  test("a model step of a turn the run has left is aborted", async () => {
    const { engine, executions, cycle } = setup();
    engine.runs.get("run-1")!.work = [{ id: "m1", kind: "model", runId: "run-1", run: { turnIndex: 0 } }, toolItem("w1")];
    await until(() => executions.length === 2);
    engine.update("run-1", { turnIndex: 1 });
    await cycle();
    await until(() => executions[0].signal.aborted);
    expect(executions[1].signal.aborted).toBe(false);
  });

  test("work of another run ends the loop with invalid_work; the live run is recovered and shown", async () => {
    const { engine, done, published } = setup();
    engine.runs.get("run-1")!.work = [toolItem("w1", "run-2")];
    await expect(done).rejects.toMatchObject({ code: "invalid_work", message: "Получен шаг другой задачи." });
    expect(engine.commands().slice(-2)).toEqual(["Recover", "Snapshot"]);
    expect(published.length).toBeGreaterThanOrEqual(1);
  });

  test("a failed item of a background run ends the loop without Recover", async () => {
    const { engine, executions, done } = setup({ background: true });
    engine.runs.get("run-1")!.work = [toolItem("w1")];
    await until(() => executions.length === 1);
    executions[0].fail(new Error("сломалось"));
    await expect(done).rejects.toThrow("сломалось");
    expect(engine.count("Recover")).toBe(0);
  });

  test("an older revision is not shown; a newer one is", async () => {
    const { engine, published, cycle } = setup();
    const revisions = () => published.map((a) => a.snapshot.revision);
    await until(() => published.length === 1);
    engine.runs.get("run-1")!.snapshot.revision = 5;
    await cycle();
    await until(() => published.length === 2);
    engine.runs.get("run-1")!.snapshot.revision = 3;
    await cycle();
    await cycle();
    expect(revisions()).toEqual([1, 5]);
    engine.runs.get("run-1")!.snapshot.revision = 7;
    await cycle();
    await until(() => published.length === 3);
    expect(revisions()).toEqual([1, 5, 7]);
  });

  test("a run blocked on a question waits while a steer is in flight", async () => {
    let steering = true;
    const { engine, done, cycle } = setup({ steerInFlight: () => steering });
    engine.update("run-1", { state: "blocked", interaction: { kind: "question", questionId: "q1" } });
    await cycle();
    await cycle();
    engine.update("run-1", { state: "running", interaction: null, steering: [{ id: "s1", text: "да", status: "pending" }] });
    await cycle();
    steering = false;
    engine.update("run-1", { state: "completed" });
    await cycle();
    await expect(done).resolves.toMatchObject({ state: "completed" });
  });
});

describe("snapshot acceptance", () => {
  const chain = () => new SnapshotChain({ runId: "run-1", chatId: "chat", scope: SCOPE });
  const snap = (fields: Record<string, unknown> = {}) => ({ id: "run-1", chatId: "chat", scope: SCOPE, state: "running", revision: 1, steering: [], ...fields });

  test.each([
    ["another run", { id: "run-2" }],
    ["another chat", { chatId: "other" }],
    ["another account", { scope: { accountId: "x", workspaceId: "desktop" } }],
    ["a negative revision", { revision: -1 }],
    ["no revision", { revision: undefined }],
  ])("%s is refused", async (_name, fields) => {
    await expect(chain().accept(snap(fields))).rejects.toMatchObject({ code: "invalid_kernel_response", message: "Ядро вернуло состояние другой задачи." });
  });

  test("malformed steering is refused", async () => {
    await expect(chain().accept(snap({ steering: [{ id: 1 }] }))).rejects.toMatchObject({ message: "Некорректное уточнение задачи." });
  });

  test("a finished run may not change, except a question resumed by newer steering", async () => {
    const done = chain();
    await done.accept(snap({ state: "completed", revision: 2 }));
    await expect(done.accept(snap({ state: "running", revision: 3 }))).rejects.toMatchObject({ message: "Состояние завершённой задачи изменилось." });

    const asked = chain();
    await asked.accept(snap({ state: "blocked", revision: 2, interaction: { kind: "question", questionId: "q" } }));
    await expect(asked.accept(snap({ state: "running", revision: 3 }))).rejects.toMatchObject({ message: "Состояние завершённой задачи изменилось." });
    await expect(asked.accept(snap({ state: "running", revision: 3, steering: [{ id: "s", text: "t", status: "pending" }] }))).resolves.toMatchObject({ steeringChanged: true });
  });

  test("snapshots are accepted in the order they arrive", async () => {
    const c = chain();
    const first = c.accept(snap({ revision: 4 }));
    const second = c.accept(snap({ revision: 2 }));
    await expect(first).resolves.not.toBeNull();
    await expect(second).resolves.toBeNull();
  });

  const at = (fields: Record<string, unknown>) => ({ ...snap(), ...fields }) as RunSnapshot;
  test.each([
    [{ steering: [{ id: "s", text: "t", status: "pending" }], activity: { state: "queued" } }, "steering"],
    [{ activity: { state: "waiting_permission" } }, "waiting_permission"],
    [{ task: { phase: "review" }, activity: { channel: "generating" } }, "review"],
    [{ activity: { channel: "model_reasoning" } }, "model_reasoning"],
    [{}, "generating"],
  ])("phase of %j is %s", (fields, phase) => {
    expect(runPhase(at(fields))).toBe(phase);
  });

  test.each([
    [{ state: "completed", result: { text: "ok" } }, { kind: "completed", text: "ok" }],
    [{ state: "cancelled" }, { kind: "cancelled" }],
    [{ state: "paused", interruption: { reason: "budget" } }, { kind: "failed", code: "run_paused", message: "" }],
    [{ state: "budget_exhausted" }, { kind: "failed", code: "budget_exhausted", message: "Достигнут лимит шагов задачи." }],
    [{ state: "blocked", error: { code: "task_needs_input", message: "Нужен ключ API." } }, { kind: "failed", code: "task_needs_input", message: "Нужен ключ API." }],
    [{ state: "blocked", error: { code: "outcome_unknown" } }, { kind: "failed", code: "outcome_unknown", message: "Задача требует проверки сохранённого результата." }],
  ])("a run ending %j", (fields, outcome) => {
    expect(runOutcome(at(fields))).toEqual(outcome);
  });
});
