// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until, type Payload } from "../../../test/kernel-engine";
import type { KernelClientError } from "./errors";
import type { WorkItem } from "./poll";
import { createRequests } from "./requests";
import { mergeProjections, observeBackground, savedProjections, type SavedProjection } from "./runs";

const BACKGROUND = { config: { executor: "background-v1" } };
const asst = (id: string) => ({ request: { assistantId: id } });

describe("saved runs", () => {
  function chat() {
    const engine = new FakeEngine();
    for (let i = 0; i < 9; i += 1) engine.addRun(`old-${i}`, { state: "completed", ...asst(`a-old-${i}`) });
    engine.addRun("fg-left", { state: "running", ...asst("a-fg") });
    engine.addRun("fg-live", { state: "running", ...asst("a-live") });
    engine.addRun("bg", { state: "queued", ...BACKGROUND, ...asst("a-bg") });
    return { engine, requests: createRequests(engine.invoke, SCOPE, "exec-2") };
  }

  test("the newest 8 runs are read; a run of this kind left working without a stream is recovered", async () => {
    const { engine, requests } = chat();
    const saved = await savedProjections(requests, "chat", { background: false, live: new Set(["fg-live"]) });
    expect(saved.map((s) => s.assistantId)).toEqual(["a-bg", "a-live", "a-fg", "a-old-8", "a-old-7", "a-old-6", "a-old-5", "a-old-4"]);
    expect(engine.sent.filter((p) => p.command === "Recover").map((p) => [p.runId, p.executorId])).toEqual([["fg-left", "exec-2"]]);
  });

  test("a background client recovers the background run", async () => {
    const { engine, requests } = chat();
    await savedProjections(requests, "chat", { background: true, live: new Set() });
    expect(engine.sent.filter((p) => p.command === "Recover").map((p) => p.runId)).toEqual(["bg"]);
  });

  test("a failure to read says so", async () => {
    const { engine, requests } = chat();
    engine.handlers.set("List", () => {
      throw "Kernel: not_found";
    });
    await expect(savedProjections(requests, "chat", { background: true, live: new Set() })).rejects.toMatchObject({
      message: "Не удалось прочитать состояние агента: Задача не найдена.",
    });
  });

  test("projections merge by assistant id; unknown runs are added only while live or blocked", () => {
    const projection = (assistantId: string, state: string): SavedProjection => ({ assistantId, runId: `r-${assistantId}`, state, content: `c-${assistantId}`, agentRun: { state } });
    const messages = [
      { id: "u1", role: "user", content: "вопрос" },
      { id: "a1", role: "assistant", content: "старое", timestamp: 5 },
    ];
    const merged = mergeProjections(messages, [projection("a3", "blocked"), projection("a2", "completed"), projection("a1", "completed")], 99);
    expect(merged).toEqual([
      { id: "u1", role: "user", content: "вопрос" },
      { id: "a1", role: "assistant", content: "c-a1", agentRun: { state: "completed" }, timestamp: 5 },
      { id: "a3", role: "assistant", content: "c-a3", agentRun: { state: "blocked" }, timestamp: 99 },
    ]);
  });
});

describe("background observation", () => {
  test("with two pages on the chat, the interface's tool runs once and observation ends with the run", async () => {
    const engine = new FakeEngine();
    const run = engine.addRun("bg", { state: "running", ...BACKGROUND, ...asst("a-bg") });
    run.work = [{ id: "w1", kind: "tool", runId: "bg", operation: { id: "op", toolId: "t" } }];
    let claimedBy: unknown = null;
    engine.handlers.set("Claim", (p: Payload) => {
      if (claimedBy && claimedBy !== p.executorId) return { claimed: false };
      claimedBy = p.executorId;
      return { claimed: true };
    });
    const performed: string[] = [];
    const clock = new ManualClock();
    const page = (executorId: string) => {
      const requests = createRequests(engine.invoke, SCOPE, executorId);
      const projections: SavedProjection[] = [];
      const saved: SavedProjection[][] = [];
      const done = observeBackground(requests, "chat", {
        execute: async (item: WorkItem) => {
          if (!(await requests.claim(item.id)).claimed) return;
          performed.push(executorId);
          run.work = [];
          engine.update("bg", { state: "completed", result: { text: "tool result: ok" } });
        },
        onProjection: (p) => projections.push(p),
        onSaved: (s) => saved.push(s),
        onError: (e) => {
          throw e;
        },
        signal: new AbortController().signal,
        clock,
      });
      return { done, projections, saved };
    };
    const first = page("exec-a");
    const second = page("exec-b");
    let over = false;
    void Promise.all([first.done, second.done]).then(() => (over = true));
    while (!over) {
      await until(() => clock.sleeping() > 0 || over, "a pause of an observer");
      clock.advance(500);
    }
    expect(performed).toEqual(["exec-a"]);
    expect(first.projections[0]).toMatchObject({ assistantId: "a-bg", state: "running" });
    expect(first.saved[0].map((s) => s.state)).toEqual(["completed"]);
  });

  test("errors are reported and observation goes on", async () => {
    const engine = new FakeEngine();
    engine.addRun("bg", { state: "running", ...BACKGROUND, ...asst("a-bg") });
    let fail = true;
    engine.handlers.set("List", () => {
      if (fail) throw "Kernel: owner_changed";
      return { runs: [] };
    });
    const errors: KernelClientError[] = [];
    const clock = new ManualClock();
    const done = observeBackground(createRequests(engine.invoke, SCOPE, "e"), "chat", {
      execute: async () => {},
      onProjection: () => {},
      onError: (e) => errors.push(e),
      signal: new AbortController().signal,
      clock,
    });
    await until(() => errors.length === 1);
    expect(errors[0].message).toBe("Связь с фоновым исполнителем недоступна: Владелец сервиса сменился. Обновите чат; прежний процесс не может изменять задачи.");
    fail = false;
    await until(() => clock.sleeping() === 1);
    clock.advance(500);
    await expect(done).resolves.toBeUndefined();
  });
});
