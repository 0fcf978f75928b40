// @vitest-environment node
import { describe, expect, test } from "vitest";
import { FakeEngine, ManualClock, SCOPE, until, type Payload } from "../../../test/kernel-engine";
import { CATALOGUE, fixtureRun } from "../../../test/step-input-run";
import { defaultSettings } from "../../settings/record";
import { createKernelClient, MODEL_WORK_UNAVAILABLE, type StreamInput } from "./client";
import type { RunSnapshot } from "./snapshot";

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

function setup(options: { startFails?: boolean; outputClock?: ManualClock } = {}) {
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
    outputClock: options.outputClock,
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
  test("following a run already under way sends no Start and ends with the run's answer", async () => {
    const { engine, clock, client } = setup();
    engine.addRun("run-1", { state: "running" });
    const done = client.stream({ ...input(), follow: { runId: "run-1" } }, new AbortController().signal, { onProjection: () => {} });
    await finish(engine, clock, { state: "completed", result: { text: "Дописал" } });
    await expect(done).resolves.toEqual({ runId: "run-1", cancelled: false, text: "Дописал" });
    expect(engine.sent.map((p) => p.command).filter((c) => ["Start", "Resume", "Answer", "List"].includes(String(c)))).toEqual([]);
    expect(client.activeRun({ accountId: "acc", workspaceId: "desktop" }, "chat")).toBeNull();
  });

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

// A foreground run whose one model step the client performs itself.
function foreground(model: StreamInput["model"] | null) {
  const engine = new FakeEngine();
  engine.handlers.set("Start", (p: Payload) => {
    const run = engine.addRun("run-1", { commandId: p.commandId });
    run.work = [{ id: "m1", kind: "model", runId: "run-1", run: fixtureRun() }];
    return structuredClone(run.snapshot);
  });
  engine.handlers.set("Complete", () => {
    engine.runs.get("run-1")!.work = [];
    engine.update("run-1", { state: "completed", result: { text: "Готово" } });
    return {};
  });
  const bodies: Record<string, unknown>[] = [];
  const fetch = async (_url: unknown, init?: RequestInit) => {
    bodies.push(JSON.parse(String(init?.body)));
    const deltas = [{ content: "Гот" }, { content: "ово" }, {}];
    const sse = deltas.map((delta, i) => `data: ${JSON.stringify({ choices: [{ index: 0, delta, ...(i === 2 ? { finish_reason: "stop" } : {}) }] })}\n\n`).join("") + "data: [DONE]\n\n";
    return new Response(sse, { headers: { "content-type": "text/event-stream" } });
  };
  const clock = new ManualClock();
  const client = createKernelClient({
    invoke: engine.invoke,
    status: async () => ({ engine: "zendrik-kernel-v1", available: true, background: false }),
    execute: async () => ({ status: "succeeded", data: "" }),
    modelCall: { fetch: fetch as typeof globalThis.fetch },
    executorId: "exec-1",
    clock,
  });
  const output: string[] = [];
  const done = client.stream({ ...input(), ...(model ? { model } : {}) }, new AbortController().signal, {
    onProjection: () => {},
    onModelOutput: (markup) => output.push(markup),
  });
  return { engine, clock, bodies, output, done };
}

describe("model steps of a foreground run", () => {
  test("are performed by the model-call client with the stream's model when no model work is given", async () => {
    const settings = defaultSettings();
    settings.capabilities.networkAccess = true;
    const { engine, clock, bodies, output, done } = foreground({
      request: { settings, provider: "api", model: "m", endpoint: { base: "http://127.0.0.1:9/v1", headers: {}, agent: false, loopbackProxy: false }, key: "sk-test", contextSize: 32_768 },
      step: { model: { id: "api:m", window: 32_768 }, tools: { catalogue: CATALOGUE, profile: "development", kivBound: false }, local: false },
    });
    await until(() => engine.count("Complete") === 1, "the step's result");
    await until(() => clock.sleeping() === 1, "the next poll");
    clock.advance(200);
    await expect(done).resolves.toMatchObject({ runId: "run-1", text: "Готово" });
    expect(engine.commands().filter((c) => ["Claim", "BeginAttempt", "ReportAttempt", "Complete"].includes(c))).toEqual(["Claim", "BeginAttempt", "ReportAttempt", "Complete"]);
    expect(engine.sent.find((p) => p.command === "Complete")!.result).toMatchObject({ text: "Готово", toolCalls: [] });
    expect((bodies[0].messages as unknown[]).length).toBeGreaterThan(0);
    expect(output.join("")).toContain("ово");
  });

  test("fail with the executor's refusal when the stream names no model", async () => {
    const { engine, bodies, done } = foreground(null);
    await expect(done).rejects.toMatchObject({ code: "model_work_unavailable", message: MODEL_WORK_UNAVAILABLE });
    expect([engine.count("Claim"), bodies.length]).toEqual([0, 0]);
  });
});

// An engine whose background runs stream their steps: the output events are
// kept here and answered from the client's cursor, as the engine does.
function outputSetup() {
  const outputClock = new ManualClock();
  const { engine, clock, client } = setup({ outputClock });
  const events: Record<string, unknown>[] = [];
  engine.handlers.set("Events", (p: Payload) => ({ events: events.filter((e) => (e.sequence as number) > (p.afterSequence as number)), sequence: events.length }));
  const say = (channel: string, outputDelta: string, stream = { id: "stream-1", step: 1 }) =>
    events.push({ sequence: events.length + 1, type: "output", data: { ...stream, channel, outputDelta } });
  // Lets the output reader take what the engine has published.
  const read = async () => {
    const reads = engine.count("Events");
    await until(() => outputClock.sleeping() === 1);
    outputClock.advance(200);
    await until(() => engine.count("Events") > reads && outputClock.sleeping() === 1);
  };
  return { engine, clock, client, outputClock, say, read };
}

// A background run this page starts, streaming its first step.
function streamingSetup() {
  const { engine, clock, client, say, read } = outputSetup();
  const contents: string[] = [];
  const controller = new AbortController();
  const done = client.stream(input(), controller.signal, { onProjection: (p) => contents.push(p.content) });
  // Lets the poll loop take the run's next snapshot.
  const poll = async () => {
    const polls = engine.count("Snapshot");
    await until(() => clock.sleeping() === 1);
    clock.advance(200);
    await until(() => engine.count("Snapshot") > polls && clock.sleeping() === 1);
  };
  return { engine, clock, client, controller, say, read, poll, contents, done };
}

describe("a streaming background run", () => {
  test("the reply grows with the step's output and ends as the model's answer", async () => {
    const { engine, clock, say, read, contents, done } = streamingSetup();
    const growing: string[] = [];
    for (const word of ["Один ", "два ", "три."]) {
      say("text", word);
      await read();
      growing.push(contents.at(-1)!);
    }
    expect(growing).toEqual(["Один ", "Один два ", "Один два три."]);
    await finish(engine, clock, { state: "completed", stepCount: 1, turns: [{ index: 0, steps: [{ kind: "model", content: "Один два три.", toolCalls: [] }] }], result: { text: "Один два три." } });
    await expect(done).resolves.toMatchObject({ text: "Один два три." });
    expect(contents.at(-1)).toBe("Один два три.");
  });

  test("a stop mid-stream keeps what arrived, including what the reader had not yet seen", async () => {
    const { engine, clock, say, read, contents, done } = streamingSetup();
    say("reasoning", "План. ");
    say("text", "Начало ответа");
    await read();
    expect(contents.at(-1)).toBe("<think>План. </think>Начало ответа");
    // The last piece is published as the run pauses, after the last read.
    say("text", ", ещё немного");
    await finish(engine, clock, { state: "paused", interruption: { id: "i1", reason: "paused" } });
    await expect(done).rejects.toMatchObject({ code: "run_paused" });
    expect(contents.at(-1)).toBe("<think>План. </think>Начало ответа, ещё немного");
    const cursors = engine.sent.filter((p) => p.command === "Events").map((p) => p.afterSequence as number);
    expect(cursors[0]).toBe(-1);
    expect(cursors).toEqual([...cursors].sort((a, b) => a - b));
  });

  test("a stream left at a stop still gives the reply what its step streamed up to the pause", async () => {
    const { engine, client, controller, say, read, done } = streamingSetup();
    say("text", "Начало");
    await read();
    // The chat leaves the stream as it pauses the run; the engine published
    // the last piece with the pause.
    controller.abort();
    await expect(done).rejects.toBeDefined();
    say("text", " и конец");
    engine.update("run-1", { state: "paused" });
    const paused = engine.runs.get("run-1")!.snapshot as never;
    expect(await client.streamedOutput("run-1", paused)).toBe("Начало и конец");
    expect(await client.streamedOutput("run-2", paused)).toBe("");
  });

  test("a steer clears the output of the step under way, and the steered step streams", async () => {
    const { engine, clock, client, say, read, poll, contents, done } = streamingSetup();
    const steering = (status: string) => ({ steering: [{ id: "cmd-1", text: "короче", status }] });
    engine.handlers.set("Steer", () => {
      engine.update("run-1", steering("pending"));
      return structuredClone(engine.runs.get("run-1")!.snapshot);
    });
    const firstStep = { stepCount: 1, turns: [{ index: 0, steps: [{ kind: "model", content: "Длинный ответ и ещё", toolCalls: [] }] }] };
    // [what happens, the reply's text after it (the steering item aside)]
    const cases: [string, () => Promise<unknown>, string][] = [
      ["the step streams", () => (say("text", "Длинный ответ"), read()), "Длинный ответ"],
      ["a steer is confirmed: the output is cleared at once", () => client.steerChat(SCOPE, "chat", null, "короче"), ""],
      ["the cleared step streams on, unseen", () => (say("text", " и ещё"), read()), ""],
      ["the step is saved and the steer applied; the steered step streams before the poll sees it", async () => {
        engine.update("run-1", { ...firstStep, ...steering("applied") });
        say("text", "Коротко", { id: "stream-2", step: 2 });
        await read();
      }, "Коротко"],
      ["the poll takes the applied steer: the steered step's output stays", poll, "Длинный ответ и ещёКоротко"],
    ];
    for (const [what, happen, shown] of cases) {
      await happen();
      expect(contents.at(-1)!.replace(/<zendrik-exec>.*?<\/zendrik-exec>/gs, ""), what).toBe(shown);
      // A stop mid-step would still keep what the step under way wrote.
      const stopped = { ...(engine.runs.get("run-1")!.snapshot as never as RunSnapshot), state: "paused" };
      if (what.startsWith("the cleared step")) expect(await client.streamedOutput("run-1", stopped)).toBe("Длинный ответ и ещё");
    }
    await finish(engine, clock, { state: "completed", result: { text: "Коротко" } });
    await done;
  });
});

// A background run the chat only watches (reopened after a reload, or opened
// while its run works): its step streams as a run this page started does,
// whenever the watch began.
const WORDS = ["Один ", "два ", "три."];
const ANSWER = WORDS.join("");
const SAVED_STEP = { stepCount: 1, turns: [{ index: 0, steps: [{ kind: "model", content: ANSWER, toolCalls: [] }] }] };

function watching() {
  const { engine, clock, client, outputClock, say, read } = outputSetup();
  engine.addRun("run-1", { state: "running", stepCount: 0, config: { executor: "background-v1" }, request: { assistantId: "asst-1" } });
  const contents: string[] = [];
  const watch = () =>
    client.observeBackground(SCOPE, "chat", {
      execution: { internetForbidden: false, routes: {}, scope: SCOPE } as never,
      onProjection: (p) => contents.push(p.content),
      onSaved: (all) => contents.push(...all.map((p) => p.content)),
      onError: (e) => {
        throw e;
      },
      signal: new AbortController().signal,
      clock,
    });
  return { engine, say, clock, outputClock, contents, watch, read };
}

describe("a watched background run", () => {
  // [the watch begins, words published before it, the step saved before it,
  //  the reply shown after each read that follows]
  const cases: [string, number, boolean, string[]][] = [
    ["before the step streams", 0, false, ["Один ", "Один два ", "Один два три."]],
    ["mid-step: what streamed before shows once, from the step's start", 1, false, ["Один два ", "Один два три."]],
    ["after the step was saved: the saved text alone", 3, true, []],
  ];
  test.each(cases)("watch starting %s", async (_, early, stepSaved, growing) => {
    const { engine, say, clock, outputClock, contents, watch, read } = watching();
    WORDS.slice(0, early).forEach((word) => say("text", word));
    if (stepSaved) engine.update("run-1", SAVED_STEP);
    const done = watch();
    // The first read goes out with the run's first projection.
    await until(() => engine.count("Events") === 1 && outputClock.sleeping() === 1, "the first output read");
    expect(contents.at(-1)).toBe(stepSaved ? ANSWER : WORDS.slice(0, early).join(""));
    const shown: string[] = [];
    for (const word of WORDS.slice(early)) {
      say("text", word);
      await read();
      shown.push(contents.at(-1)!);
    }
    expect(shown).toEqual(growing);
    // Every event was read once, from the first, in order.
    const cursors = engine.sent.filter((p) => p.command === "Events").map((p) => p.afterSequence as number);
    expect(cursors[0]).toBe(-1);
    expect(new Set(cursors).size).toBe(cursors.length);

    // The step joins the journal and the run completes: the reply is the
    // model's answer, not doubled, and the reader stops with the watch.
    engine.update("run-1", { ...SAVED_STEP, state: "completed", result: { text: ANSWER } });
    await until(() => clock.sleeping() === 1, "the observer waiting");
    clock.advance(500);
    await done;
    expect(contents.at(-1)).toBe(ANSWER);
    expect(outputClock.sleeping()).toBe(0);
  });

  test("a steer another page sent clears the watched step's output", async () => {
    const { engine, say, clock, outputClock, contents, watch, read } = watching();
    const done = watch();
    await until(() => engine.count("Events") === 1 && outputClock.sleeping() === 1, "the first output read");
    say("text", "Один ");
    await read();
    expect(contents.at(-1)).toBe("Один ");
    engine.update("run-1", { steering: [{ id: "s-1", text: "короче", status: "pending" }] });
    const seen = engine.count("List");
    await until(() => clock.sleeping() === 1, "the observer waiting");
    clock.advance(500);
    await until(() => engine.count("List") > seen && clock.sleeping() === 1, "the observer's next round");
    say("text", "два ");
    await read();
    expect(contents.at(-1)!.replace(/<zendrik-exec>.*?<\/zendrik-exec>/gs, "")).toBe("");
    engine.update("run-1", { state: "cancelled" });
    clock.advance(500);
    await done;
  });
});
