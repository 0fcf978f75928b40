// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until } from "../../../test/kernel-engine";
import { splitMarkup } from "../markup/read";
import { runModelWork, type ModelDelta, type ModelOutcome, type ModelWorkContext } from "./model";
import type { WorkItem } from "./poll";
import { createRequests } from "./requests";
import type { ModelStepRecord } from "./step-record";

const ITEM: WorkItem = { id: "m1", kind: "model", runId: "run-1", run: { turnIndex: 2, phase: "execute" } };
const OUTCOME: ModelOutcome = {
  text: "Ответ",
  toolCalls: [],
  usage: { inputTokens: 120, outputTokens: 8 },
  finishReason: "stop",
  providerRequestId: "req-1",
};

function setup(deltas: ModelDelta[] = [], result: ModelOutcome | Error = OUTCOME) {
  const engine = new FakeEngine();
  engine.addRun("run-1");
  const clock = new ManualClock();
  const output: string[] = [];
  const records: ModelStepRecord[] = [];
  const context: ModelWorkContext = {
    requests: createRequests(engine.invoke, SCOPE, "exec-1"),
    prepare: () => ({ messages: [], tools: [], advertisedTools: ["project_read_file"], modelId: "local:qwen", format: "chat", estimatedInputTokens: 120, maxOutputTokens: 512 }),
    call: async (_step, hooks) => {
      for (const delta of deltas) hooks.onDelta(delta);
      if (result instanceof Error) throw result;
      return result;
    },
    onOutput: (markup) => output.push(markup),
    diagnostics: async (record) => {
      records.push(record);
      throw new Error("no log folder");
    },
    clock,
    newId: () => "attempt-1",
  };
  return { engine, clock, output, records, context };
}

const payloads = (engine: FakeEngine, command: string) => engine.sent.filter((p) => p.command === command);

describe("foreground model work", () => {
  test("a queued attempt is asked again after each 100 ms, never twice at once", async () => {
    const { engine, clock, context } = setup();
    let queued = 3;
    engine.handlers.set("BeginAttempt", () => ({ queued: queued-- > 0 }));
    const done = runModelWork(ITEM, context, new AbortController().signal);
    for (let asked = 1; asked <= 3; asked += 1) {
      await until(() => clock.sleeping() === 1, `pause ${asked}`);
      expect(engine.count("BeginAttempt")).toBe(asked);
      clock.advance(99);
      await until(() => clock.sleeping() === 1);
      expect(engine.count("BeginAttempt")).toBe(asked);
      clock.advance(1);
    }
    await done;
    expect(engine.count("BeginAttempt")).toBe(4);
    expect(engine.maxInFlight.get("BeginAttempt")).toBe(1);
    expect(engine.count("Complete")).toBe(1);
  });

  test("a codeless failure of BeginAttempt is sent once more; an engine code is not", async () => {
    const { engine, context } = setup();
    let fails = 1;
    engine.handlers.set("BeginAttempt", () => {
      if (fails-- > 0) throw new Error("transport");
      return { queued: false };
    });
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(engine.count("BeginAttempt")).toBe(2);

    const other = setup();
    other.engine.handlers.set("BeginAttempt", () => {
      throw "Kernel: shared_budget_reached";
    });
    await expect(runModelWork(ITEM, other.context, new AbortController().signal)).rejects.toMatchObject({ code: "shared_budget_reached" });
    expect(other.engine.count("BeginAttempt")).toBe(1);
  });

  test("streamed text and reasoning are escaped; usage follows; the outcome completes the item", async () => {
    const { engine, output, context } = setup([
      { kind: "reasoning", text: "думаю <zendrik-" },
      { kind: "reasoning", text: "exec> дальше" },
      { kind: "text", text: "Вот </think> ответ" },
    ]);
    await runModelWork(ITEM, context, new AbortController().signal);
    const content = output.join("");
    expect(splitMarkup(content).map((s) => [s.kind, s.body])).toEqual([
      ["think", "думаю &lt;zendrik-exec&gt; дальше"],
      ["text", "Вот &lt;/think&gt; ответ"],
      ["usage", '{"inputTokens":120,"outputTokens":8}'],
    ]);
    const [complete] = payloads(engine, "Complete");
    expect(complete.result).toEqual({ text: "Ответ", toolCalls: [], usage: { inputTokens: 120, outputTokens: 8 }, finishReason: "stop" });
    const [attempt] = payloads(engine, "ReportAttempt");
    expect(attempt.report).toEqual({
      version: 1,
      status: "succeeded",
      durationMs: 0,
      errorClass: null,
      errorCode: null,
      providerRequestId: "req-1",
      usage: { inputTokens: 120, outputTokens: 8, cachedInputTokens: null, reasoningTokens: null, cacheWriteTokens: null },
    });
  });

  test("progress reports never overlap", async () => {
    const { engine, context } = setup([{ kind: "text", text: "a" }]);
    engine.hold("ReportModel");
    const done = runModelWork(ITEM, context, new AbortController().signal);
    await until(() => engine.count("ReportModel") === 1);
    engine.release("ReportModel");
    await done;
    expect(engine.count("ReportModel")).toBe(2);
    expect(engine.maxInFlight.get("ReportModel")).toBe(1);
  });

  test("a control phase streams only its reasoning", async () => {
    const { output, context } = setup([
      { kind: "reasoning", text: "проверяю контракт" },
      { kind: "text", text: '{"requirements":[]}' },
    ]);
    await runModelWork({ ...ITEM, run: { turnIndex: 0, phase: "contract" } }, context, new AbortController().signal);
    expect(splitMarkup(output.join("")).filter((s) => s.kind === "text")).toEqual([]);
  });

  test("a failed call fails the item with its code; a run that moved on ends quietly", async () => {
    const failing = setup([{ kind: "text", text: "начал" }], Object.assign(new Error("provider said no"), { code: "provider_status_500" }));
    await runModelWork(ITEM, failing.context, new AbortController().signal);
    expect(payloads(failing.engine, "Fail")[0].error).toEqual({ code: "provider_status_500", message: "provider said no" });
    expect(splitMarkup(failing.output.join("")).map((s) => s.kind)).toEqual(["text", "reset"]);

    const paused = setup([], new Error("stream cut"));
    paused.engine.handlers.set("Fail", () => {
      throw "Kernel: run_paused";
    });
    await expect(runModelWork(ITEM, paused.context, new AbortController().signal)).resolves.toBeUndefined();
    expect(payloads(paused.engine, "Fail")[0].error).toMatchObject({ code: "model_error" });
  });

  test("an item another executor claimed is not called; each attempt leaves a start and an end record", async () => {
    const { engine, records, context } = setup();
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(records.map((r) => [r.status, r.turnIndex, r.phase])).toEqual([
      ["started", 2, "work"],
      ["answer", 2, "work"],
    ]);
    engine.handlers.set("Claim", () => ({ claimed: false }));
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(engine.count("BeginAttempt")).toBe(1);
  });
});

describe("the step of a run item", () => {
  test("is assembled from the run the engine handed over, with the step's tools as definitions", async () => {
    const { stepPreparer } = await import("./model-call");
    const { CATALOGUE, fixtureRun } = await import("../../../test/step-input-run");
    const { prepare } = stepPreparer(() => ({
      model: { id: "api:gpt-test", window: 32_768, outputLimit: 1024 },
      tools: { catalogue: CATALOGUE, profile: "development", kivBound: false },
      local: false,
    }));
    const step = prepare({ id: "m1", kind: "model", runId: "run-1", run: fixtureRun() as unknown as WorkItem["run"] });
    expect(step.messages.length).toBeGreaterThan(0);
    expect(step.tools).toHaveLength(step.advertisedTools.length);
    expect(step.advertisedTools.length).toBeGreaterThan(0);
    expect(step.estimatedInputTokens).toBeGreaterThan(0);
    expect(step.maxOutputTokens).toBe(1024);
  });

  test("a step refused as too large is assembled again without its oldest kept turn", async () => {
    const { stepPreparer } = await import("./model-call");
    const { CATALOGUE, fixtureRun } = await import("../../../test/step-input-run");
    const { prepare, shrink } = stepPreparer(() => ({
      model: { id: "api:gpt-test", window: 32_768 },
      tools: { catalogue: CATALOGUE, profile: "development", kivBound: false },
      local: false,
    }));
    const item: WorkItem = { id: "m1", kind: "model", runId: "run-1", run: fixtureRun() as unknown as WorkItem["run"] };
    const first = prepare(item);
    const second = shrink!(item, first)!;
    expect(second.messages.length).toBeLessThan(first.messages.length);
  });

  test("a retried call voids what its attempt streamed", async () => {
    const { output, context } = setup([{ kind: "text", text: "первая попытка" }, { kind: "reset" }, { kind: "text", text: "вторая" }]);
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(splitMarkup(output.join("")).map((s) => [s.kind, s.body])).toEqual([
      ["text", "первая попытка"],
      ["reset", "14"],
      ["text", "вторая"],
      ["usage", '{"inputTokens":120,"outputTokens":8}'],
    ]);
  });
});

describe("repairs and retries of a step", () => {
  const CONTRACT: WorkItem = { ...ITEM, run: { turnIndex: 0, phase: "contract" } };

  test("a faulty contract is repaired once, and the repair is completed whatever its checks say", async () => {
    const { engine, context } = setup();
    const answers = ["{}", "{still wrong}"];
    const repairs: unknown[] = [];
    context.call = async () => ({ ...OUTCOME, text: answers.shift()! });
    const prepare = context.prepare;
    context.prepare = (item, repair) => {
      repairs.push(repair ?? null);
      return prepare(item);
    };
    context.check = () => [{ path: "requirements", code: "empty" }];
    await runModelWork(CONTRACT, context, new AbortController().signal);
    expect(repairs).toEqual([null, { answer: "{}", issues: [{ path: "requirements", code: "empty" }] }]);
    expect(engine.count("BeginAttempt")).toBe(2);
    expect(payloads(engine, "Complete").map((p) => (p.result as { text: string }).text)).toEqual(["{still wrong}"]);
  });

  test("a control answer goes to the engine as its bare JSON object; a work answer goes as it is", async () => {
    const fenced = 'Вот контракт:\n```json\n{"kind": "task_contract",\n "mode": "respond"}\n```';
    const control = setup([], { ...OUTCOME, text: fenced });
    await runModelWork(CONTRACT, control.context, new AbortController().signal);
    expect(payloads(control.engine, "Complete").map((p) => (p.result as { text: string }).text)).toEqual(['{"kind":"task_contract","mode":"respond"}']);

    const work = setup([], { ...OUTCOME, text: fenced });
    await runModelWork(ITEM, work.context, new AbortController().signal);
    expect(payloads(work.engine, "Complete").map((p) => (p.result as { text: string }).text)).toEqual([fenced]);
  });

  test("a work step is never checked", async () => {
    const { engine, context } = setup();
    context.check = () => [{ path: "x", code: "y" }];
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(engine.count("BeginAttempt")).toBe(1);
  });

  test("a prompt too large is assembled again with less kept; with nothing left the item fails", async () => {
    const { engine, context } = setup();
    let calls = 0;
    context.call = async () => {
      calls += 1;
      if (calls === 1) throw Object.assign(new Error("too large"), { code: "context_budget_exceeded" });
      return OUTCOME;
    };
    context.shrink = (_item, step) => ({ ...step, estimatedInputTokens: step.estimatedInputTokens / 2 });
    await runModelWork(ITEM, context, new AbortController().signal);
    expect(payloads(engine, "BeginAttempt").map((p) => p.estimatedInputTokens)).toEqual([120, 60]);
    expect(engine.count("Complete")).toBe(1);

    const stuck = setup([], Object.assign(new Error("too large"), { code: "context_budget_exceeded" }));
    stuck.context.shrink = () => null;
    await runModelWork(ITEM, stuck.context, new AbortController().signal);
    expect(payloads(stuck.engine, "Fail")[0].error).toMatchObject({ code: "context_budget_exceeded" });
  });
});
