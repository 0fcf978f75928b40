// @vitest-environment node
import { describe, expect, test } from "vitest";
import { ManualClock, until } from "../../../test/kernel-engine";
import type { StreamInput, StreamMeta } from "../kernel/client";
import { execMarkup } from "../markup/write";
import type { AssistantMessage, Attachment, ChatMessage } from "../messages";
import { attachmentPaths } from "../sources";
import { isContinuation } from "./continuation";
import { createChatEngine, type ChatEngineDeps, type ReplyEvent } from "./engine";
import { DRAW_INTERVAL_MS, STREAM_WRITE_DEBOUNCE_MS } from "./store-writer";
import { ENGINE_TEXTS } from "./texts";
import { lineState, lineText, type RunRecord } from "../run-line/line";
import { STEER_TEXTS } from "../kernel/steer";
import { projectSnapshot } from "../kernel/projection";
import { READ_LIMIT_MS } from "./workspace";
import { fitContext } from "../../models/call/fit";

let runSnapshot: Record<string, unknown> = {};
let cancelFails = false;
const snapshotOf = (state: string, extra: Record<string, unknown> = {}) => ({
  id: "run-1",
  state,
  revision: 3,
  scope: { accountId: "acc", workspaceId: "desktop" },
  request: { assistantId: "asst-2" },
  ...extra,
});

interface StreamCall {
  input: StreamInput;
  meta: StreamMeta;
  signal: AbortSignal;
  finish: (result?: { cancelled?: boolean; text?: string }) => void;
  fail: (error: unknown) => void;
}

function setup(overrides: Partial<ChatEngineDeps> = {}) {
  const clock = new ManualClock();
  const streams: StreamCall[] = [];
  const writes: ChatMessage[][] = [];
  const events: ReplyEvent[] = [];
  let draws = 0;
  const calls: string[] = [];
  const requests = {
    snapshot: async (runId: string) => {
      calls.push(`snapshot:${runId}`);
      return runSnapshot;
    },
    cancel: async (runId: string) => {
      calls.push(`cancel:${runId}`);
      if (cancelFails) throw Object.assign(new Error("refused"), { code: "engine_down" });
    },
    beginAuxiliary: async (category: string) => {
      calls.push(`begin:${category}`);
      return {};
    },
    undoFiles: async (runId: string, chatId: string, checkpointId: string) => {
      calls.push(`undo:${runId}:${chatId}:${checkpointId}`);
      return { run: runSnapshot };
    },
  };
  const deps: ChatEngineDeps = {
    chatId: "chat-1",
    accountId: "acc",
    storageKey: "key-1",
    clock,
    bridge: { agentKernelRequest: () => undefined },
    kernel: {
      stream: (input, signal, meta) =>
        new Promise((resolve, reject) =>
          streams.push({ input, meta, signal, finish: (r) => resolve({ runId: "run-1", cancelled: r?.cancelled ?? false, text: r?.text ?? "" }), fail: reject }),
        ),
      steerChat: async () => ({ inputId: "s", snapshot: {} as never }),
      pauseChat: async () => "run-1",
      cancelChat: async () => {
        calls.push("cancelChat");
        return [];
      },
      requestsFor: () => requests as never,
    },
    kernelInput: () => ({ binding: { model: "m" } }) as never,
    store: {
      write: async (_key, messages) => {
        writes.push(messages as ChatMessage[]);
        return true;
      },
    },
    model: () => ({ id: "api:m", provider: "api", tools: true }),
    systemMessages: () => [{ role: "system", content: "IDENTITY" }],
    composeApiText: ({ text }) => `CTX\n\n${text}`,
    materializeOriginals: async (a) => a,
    notify: (event) => events.push(event),
    onScreen: () => true,
    draw: () => (draws += 1),
    ...overrides,
  };
  const engine = createChatEngine(deps);
  return { engine, clock, streams, writes, events, calls, draws: () => draws };
}

const paused = (state = "paused", extra: Record<string, unknown> = {}): ChatMessage[] => [
  { id: "user-1", role: "user", content: "сделай", timestamp: 1 },
  {
    id: "asst-2",
    role: "assistant",
    content: "часть работы",
    timestamp: 2,
    isError: true,
    errorMessage: "old",
    agentRun: { runId: "run-1", state, interruption: { id: "int-1", reason: "user" }, ...extra },
  },
];

describe("continuation words", () => {
  test.each([
    ["Продолжай.", true],
    ["продолжить работу", true],
    ["Продолжи!", true],
    ["продолжить с места остановки…", true],
    ["Continue the task", true],
    ["продолжай сейчас", false],
    ["продолжаем", false],
    ["resume later", false],
  ])("%s continues: %s", (text, continues) => {
    expect(isContinuation(text)).toBe(continues);
  });
});

describe("sending on the engine path", () => {
  test("the model input keeps its order and the workspace read that is too slow is left out", async () => {
    const history: ChatMessage[] = [
      { id: "user-a", role: "user", content: "старый вопрос", timestamp: 1 },
      { id: "asst-a", role: "assistant", content: "старый ответ, который модель больше не видит", timestamp: 2 },
      { id: "compact-1", role: "compaction", content: "СВОДКА", replacedCount: 2, focus: null, timestamp: 3 },
      { id: "user-b", role: "user", content: "вопрос", timestamp: 4 },
      {
        id: "asst-b",
        role: "assistant",
        content: `<think>размышление</think>${execMarkup({ id: "t1", kind: "tool", command: "project_read_file", status: "completed", output: "x".repeat(900) })}Ответ длиннее двадцати знаков.`,
        timestamp: 5,
      },
      { id: "user-c", role: "user", content: "ещё", timestamp: 6 },
      { id: "asst-c", role: "assistant", content: "Коротко.", timestamp: 7 },
    ];
    let planAsked = false;
    const { engine, clock, streams, events } = setup({
      messages: history,
      workspace: () => ({
        folder: "/p",
        listDir: async () => [
          { name: "src", isDir: true },
          { name: "plan.md", isDir: false },
        ],
        kivPlan: () => {
          planAsked = true;
          return new Promise(() => undefined);
        },
      }),
      recall: async () => "ПАМЯТЬ",
    });
    const sent = engine.send("новый вопрос");
    await until(() => planAsked && clock.sleeping() >= 2, "the workspace reads waiting");
    expect(streams).toHaveLength(0);
    clock.advance(READ_LIMIT_MS);
    await until(() => streams.length === 1, "the stream started");
    const { input } = streams[0];
    const messages = input.request.messages as { role: string; content: string }[];
    expect(messages.map((m) => m.content.slice(0, 20))).toEqual([
      ENGINE_TEXTS.kernelLine.slice(0, 20),
      "IDENTITY",
      "Состояние проекта на",
      `${ENGINE_TEXTS.summaryHeading}\nСВОД`.slice(0, 20),
      "вопрос",
      "Ответ длиннее двадца",
      "ещё",
      ENGINE_TEXTS.doneHeading.slice(0, 20),
      "ПАМЯТЬ",
      "новый вопрос",
    ]);
    expect(messages[2].content).toContain("Корень папки (2): src/, plan.md.");
    expect(messages[2].content).toContain("Похоже на план в файлах: plan.md.");
    expect(messages[2].content).not.toContain("KIV");
    expect(messages[5].content).not.toContain("размышление");
    expect(messages[7].content.length).toBeLessThan(600);
    expect(input.request.assistantId).toBe(engine.state.streamingId);
    expect(input.request.storageKey).toBe("key-1");
    expect(engine.state.canSteer).toBe(true);

    streams[0].finish({ text: "готово" });
    await sent;
    expect(engine.state.isStreaming).toBe(false);
    expect(events.map((e) => e.kind)).toEqual(["completed"]);
    const reply = engine.state.messages.at(-1) as AssistantMessage;
    expect(reply.duration).toBeTypeOf("number");
  });

  test("the recall hook is asked with the user's text for a new task only, and a failing recall leaves the turn going", async () => {
    const asked: string[] = [];
    const failing = setup({
      recall: async (text) => {
        asked.push(text);
        throw new Error("memory down");
      },
    });
    void failing.engine.send("новая задача про отчёт");
    await until(() => failing.streams.length === 1);
    expect(asked).toEqual(["новая задача про отчёт"]);
    const sent = failing.streams[0].input.request.messages as { content: string }[];
    expect(sent.at(-1)!.content).toBe("новая задача про отчёт");
    expect(sent.at(-2)!.content).not.toContain("memory");

    const continued = setup({ messages: paused(), recall: async (text) => (asked.push(text), "ПАМЯТЬ") });
    void continued.engine.send("Продолжай.");
    await until(() => continued.streams.length === 1);
    expect(asked).toEqual(["новая задача про отчёт"]);
    expect((continued.streams[0].input.request.messages as { content: string }[]).map((m) => m.content)).not.toContain("ПАМЯТЬ");
  });

  test("a repeated attempt whose replies all failed is dropped, and the budget keeps the newest messages", async () => {
    const { engine, streams } = setup({
      charBudget: () => 60,
      messages: [
        { id: "user-0", role: "user", content: "самое старое сообщение, которое не влезет", timestamp: 0 },
        { id: "user-1", role: "user", content: "повтор", timestamp: 1 },
        { id: "asst-1", role: "assistant", content: "Ошибка: сеть недоступна, повторите", isError: true, timestamp: 2 },
        { id: "user-3", role: "user", content: "повтор", timestamp: 3 },
        { id: "asst-3", role: "assistant", content: "Ответ на повтор, достаточно длинный.", timestamp: 4 },
      ],
    });
    void engine.send("дальше");
    await until(() => streams.length === 1);
    const contents = (streams[0].input.request.messages as { content: string }[]).map((m) => m.content);
    expect(contents.slice(2)).toEqual(["повтор", "Ответ на повтор, достаточно длинный.", "дальше"]);
  });

  test("the sources a message names go with the turn and its Start, and a new run is told of them before the text", async () => {
    const asked: [string, number][] = [];
    const entry = { id: "src_1855a3c4", path: "/home/ada/notes" };
    const { engine, streams } = setup({ sourcesOf: (text, attachments) => (asked.push([text, attachments.length]), [entry]) });
    void engine.send("Сравни с /home/ada/notes", { userInput: "Сравни с /home/ada/notes" });
    await until(() => streams.length === 1);
    const { request } = streams[0].input;
    expect(asked).toEqual([["Сравни с /home/ada/notes", 0]]);
    expect(request.sourcePaths).toEqual([entry]);
    expect(engine.state.messages[0]).toMatchObject({ role: "user", sourcePaths: [entry] });
    const contents = (request.messages as { role: string; content: string }[]).slice(-2);
    expect(contents[0]).toMatchObject({ role: "system", content: expect.stringContaining(JSON.stringify([entry])) });
    expect(contents[1]).toMatchObject({ role: "user", content: "Сравни с /home/ada/notes" });

    const quiet = setup({ sourcesOf: () => [] });
    void quiet.engine.send("просто вопрос");
    await until(() => quiet.streams.length === 1);
    expect((quiet.streams[0].input.request.messages as { role: string }[]).filter((m) => m.role === "system").map((m) => m)).not.toContainEqual(
      expect.objectContaining({ content: expect.stringContaining("источники чтения") }),
    );
  });

  test("an attachment is named as a source by where its original was written, not as it was picked", async () => {
    const picked: Attachment = { id: "att-1", name: "отчёт.txt", size: 4, sizeLabel: "4 Б", mimeType: "text/plain", kind: "file", content: "data" };
    const written = { ...picked, originalPath: "attachments/abc-отчёт.txt", materializedRoot: "/data/chat-workspaces/a/b/files" };
    const { engine, streams } = setup({
      materializeOriginals: async (items) => items.map((item) => (item === picked ? written : item)),
      sourcesOf: (_text, attachments) => attachmentPaths(attachments).map((path) => ({ id: "src_1", path })),
    });
    void engine.send("Что во вложении?", { attachments: [picked] });
    await until(() => streams.length === 1);
    const entry = { id: "src_1", path: "/data/chat-workspaces/a/b/files/attachments/abc-отчёт.txt" };
    expect(streams[0].input.request.sourcePaths).toEqual([entry]);
    expect(engine.state.messages[0]).toMatchObject({ role: "user", sourcePaths: [entry] });
  });

  test("blank text, a second send while streaming and a missing model", async () => {
    const { engine, streams } = setup();
    await engine.send("   ");
    expect(engine.state.messages).toHaveLength(0);
    void engine.send("раз");
    await until(() => streams.length === 1);
    await engine.send("два");
    expect(engine.state.messages).toHaveLength(2);

    const none = setup({ model: () => null });
    await none.engine.send("привет");
    expect(none.engine.state.error).toBe(ENGINE_TEXTS.noModel);
    expect(none.engine.state.messages).toHaveLength(0);
  });

  test("projections replace the reply, and a failure appends the error, keeps the working time and raises the failure event", async () => {
    const { engine, clock, streams, events } = setup();
    const sent = engine.send("задача");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "шаг 1", agentRun: { runId: "run-1", state: "running" } }, "work");
    expect(engine.state.messages.at(-1)!.content).toBe("шаг 1");
    expect(engine.state.phase).toBe("work");
    clock.advance(2_500);
    streams[0].fail(new Error("ядро недоступно"));
    await sent;
    const reply = engine.state.messages.at(-1) as AssistantMessage;
    expect(reply.content).toBe("шаг 1\n\nОшибка: ядро недоступно");
    expect(reply).toMatchObject({ isError: true, errorMessage: "ядро недоступно", duration: 2.5 });
    expect(events).toEqual([{ kind: "failed", chatId: "chat-1", assistantId: reply.id, text: "ядро недоступно" }]);
  });
});

describe("a paused run", () => {
  test("a continuation word resumes it in the same reply; any other text gets the refusal", async () => {
    const { engine, streams } = setup({ messages: paused() });
    await engine.send("продолжай сейчас");
    expect(engine.state.error).toBe(ENGINE_TEXTS.continueOnly);
    expect(streams).toHaveLength(0);

    void engine.send("Продолжай.");
    await until(() => streams.length === 1);
    expect(streams[0].input.resume).toEqual({ runId: "run-1", interruptionId: "int-1", executionBudget: undefined });
    expect(engine.state.streamingId).toBe("asst-2");
    expect(engine.state.messages.map((m) => m.id)).toEqual(["user-1", expect.stringMatching(/^user-/), "asst-2"]);
    expect(engine.state.messages[2]).toMatchObject({ isError: false, errorMessage: undefined });
  });

  test("a failed continuation restores the paused reply", async () => {
    const { engine, streams } = setup({ messages: paused() });
    const before = structuredClone(engine.state.messages);
    const sent = engine.send("продолжить работу");
    await until(() => streams.length === 1);
    streams[0].fail(new Error("нет связи"));
    await sent;
    expect(engine.state.messages).toEqual(before);
    expect(engine.state.error).toBe("нет связи");
  });

  test.each([
    ["an exhausted budget needs a new one", paused("paused", { interruption: { id: "i", reason: "budget" } }), "Продолжай", {}, ENGINE_TEXTS.budgetReached],
    ["a continuation refuses attachments", paused(), "Продолжай", { attachments: [{ id: "a" } as never] }, ENGINE_TEXTS.noAttachments],
    ["an answer to another question", paused("blocked", { questions: [{ id: "q1" }] }), "да", { answerQuestionId: "q2" }, ENGINE_TEXTS.questionClosed],
  ])("%s", async (_name, messages, text, options, refusal) => {
    const { engine, streams } = setup({ messages });
    await engine.send(text, options);
    expect(engine.state.error).toBe(refusal);
    expect(streams).toHaveLength(0);
  });

  test("a blocked run takes the text as the answer to its open question", async () => {
    const { engine, streams } = setup({ messages: paused("blocked", { questions: [{ id: "q0", answer: "a" }, { id: "q1" }] }) });
    void engine.send("вариант Б", { sourcePaths: [{ id: "src_1", path: "/p/a.txt" }] });
    await until(() => streams.length === 1);
    expect(streams[0].input.answer).toEqual({ runId: "run-1", questionId: "q1", answer: "вариант Б", sourcePaths: [{ id: "src_1", path: "/p/a.txt" }] });
  });

  test("an answer carries the sources its text names, and the run gets no new note", async () => {
    const entry = { id: "src_2", path: "/p/b" };
    const { engine, streams } = setup({ messages: paused("blocked", { questions: [{ id: "q1" }] }), sourcesOf: () => [entry] });
    void engine.send("возьми /p/b");
    await until(() => streams.length === 1);
    expect(streams[0].input.answer).toEqual({ runId: "run-1", questionId: "q1", answer: "возьми /p/b", sourcePaths: [entry] });
    expect(JSON.stringify(streams[0].input.request.messages)).not.toContain("источники чтения");
  });
});

describe("the direct path", () => {
  test("without the kernel command the reply streams from the model rounds, tools run through the executor", async () => {
    const executed: string[] = [];
    let steps = 0;
    const { engine, events } = setup({
      bridge: {},
      direct: (turn) => ({
        tools: [{ type: "function", function: { name: "project_read_file" } }],
        step: async (messages) => {
          steps += 1;
          if (steps === 1) return { text: "", reasoning: "", toolCalls: [{ id: "c1", name: "project_read_file", arguments: '{"path":"a"}' }], finishReason: "tool_calls" };
          if (steps === 2) expect(messages.at(-1)).toMatchObject({ role: "tool", content: "содержимое" });
          turn.onReasoning("думаю");
          turn.onText("Файл прочитан: <think> в тексте.");
          return { text: "Файл прочитан: <think> в тексте.", reasoning: "думаю", toolCalls: [], finishReason: "stop" };
        },
        execute: async (call) => {
          executed.push(call.name);
          return { ok: true, text: "содержимое" };
        },
        changes: () => false,
        selfCheck: false,
        ollama: false,
      }),
    });
    await engine.send("прочитай a");
    expect(executed).toEqual(["project_read_file"]);
    const reply = engine.state.messages.at(-1) as AssistantMessage;
    expect(reply.content).toContain("<think>думаю</think>");
    expect(reply.content).toContain("Файл прочитан: &lt;think&gt; в тексте.");
    expect(events.map((e) => [e.kind, e.kind === "failed" ? e.text : ""])).toEqual([["completed", ""]]);
  });
});

describe("storing and drawing", () => {
  test("while streaming the store write waits for a quiet 1,500 ms and draws come at most every 40 ms", async () => {
    const { engine, clock, streams, writes, draws } = setup();
    const sent = engine.send("задача");
    await until(() => streams.length === 1);
    const written = writes.length;
    const drawn = draws();
    for (let i = 0; i < 5; i += 1) {
      streams[0].meta.onProjection({ content: `часть ${i}`, agentRun: {} }, "work");
      clock.advance(10);
    }
    await until(() => draws() > drawn);
    expect(draws() - drawn).toBeLessThanOrEqual(2);
    expect(writes.length).toBe(written);
    clock.advance(STREAM_WRITE_DEBOUNCE_MS);
    await until(() => writes.length === written + 1, "the debounced write");
    expect(writes.at(-1)!.at(-1)!.content).toBe("часть 4");
    clock.advance(DRAW_INTERVAL_MS);
    streams[0].finish();
    await sent;
    await until(() => writes.length === written + 2, "the final write");
  });

  test("a chat that is not on screen is only stored", async () => {
    const { engine, streams, writes, draws } = setup({ onScreen: () => false });
    const sent = engine.send("задача");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "фон", agentRun: {} }, "work");
    streams[0].finish();
    await sent;
    await until(() => writes.length > 0);
    expect(writes.at(-1)!.at(-1)!.content).toBe("фон");
    expect(draws()).toBe(0);
  });
});

describe("steering, stopping and the run's other controls", () => {
  test("stopping the engine path pauses the run, leaves the stream without a failure, and the reply shows the paused run", async () => {
    runSnapshot = snapshotOf("paused", { interruption: { id: "int-9", reason: "user" } });
    const paused: string[] = [];
    const { engine, streams, events } = setup();
    const sent = engine.send("долгая задача");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "работаю", agentRun: { runId: "run-1", state: "running" } }, "work");
    streams[0].signal.addEventListener("abort", () => {
      paused.push("aborted");
      streams[0].fail(new DOMException("stopped", "AbortError"));
    });
    await engine.stop();
    await sent;
    expect(paused).toEqual(["aborted"]);
    expect(events).toEqual([]);
    const reply = engine.state.messages.at(-1) as AssistantMessage;
    expect(reply).toMatchObject({ agentRun: { state: "paused", interruption: { id: "int-9" } } });
    expect(reply.isError).toBeFalsy();

    void engine.resume(reply.id);
    await until(() => streams.length === 2);
    expect(streams[1].input.resume).toMatchObject({ runId: "run-1", interruptionId: "int-9" });
    expect(engine.state.messages.at(-2)).toMatchObject({ role: "user", content: ENGINE_TEXTS.continueWord });
  });

  // The line under the run tells "Останавливаем работу" from the click on,
  // before the engine answers and through projections that arrive meanwhile;
  // the engine's answer then tells the rest.
  test.each([
    ["takes the pause", true, "Остановлено: по вашему запросу"],
    ["refuses the pause", false, null],
  ])("stopping while the engine %s: the line tells the pause at once", async (_name, takes, after) => {
    runSnapshot = snapshotOf("paused", { interruption: { id: "int-9", reason: "user" } });
    let answer!: { resolve: (runId: string) => void; reject: (error: Error) => void };
    const { engine, streams } = setup({
      kernel: {
        stream: (input, signal, meta) =>
          new Promise((resolve, reject) => {
            streams.push({ input, meta, signal, finish: () => resolve({ runId: "run-1", cancelled: false, text: "" }), fail: reject });
            signal.addEventListener("abort", () => reject(new DOMException("stopped", "AbortError")));
          }),
        steerChat: async () => ({ inputId: "s", snapshot: {} as never }),
        pauseChat: () => new Promise<string>((resolve, reject) => (answer = { resolve, reject })),
        cancelChat: async () => [],
        requestsFor: () => ({ snapshot: async () => runSnapshot }) as never,
      },
    });
    const sent = engine.send("долгая задача");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "работаю", agentRun: { runId: "run-1", state: "running" } }, "work");
    const line = () => {
      const state = lineState((engine.state.messages.at(-1) as AssistantMessage).agentRun as RunRecord);
      return state && lineText(state);
    };
    expect(line()).toBeNull();

    const stopped = engine.stop();
    expect(line()).toBe("Останавливаем работу");
    streams[0].meta.onProjection({ content: "работаю дальше", agentRun: { runId: "run-1", state: "running" } }, "work");
    expect(line()).toBe("Останавливаем работу");

    if (takes) answer.resolve("run-1");
    else answer.reject(Object.assign(new Error("refused"), { code: "engine_down" }));
    await stopped;
    if (takes) await sent;
    expect(line()).toBe(after);
  });

  test("a run stopped mid-step keeps the text its step had streamed after the paused projection", async () => {
    runSnapshot = snapshotOf("paused", { interruption: { id: "int-9", reason: "user" } });
    let stream: { signal: AbortSignal; fail: (error: unknown) => void } | null = null;
    const asked: unknown[] = [];
    const withOutput = setup({
      kernel: {
        stream: (_input, signal, meta) =>
          new Promise((_resolve, reject) => {
            meta.onProjection({ content: "шаг 1 ", agentRun: { runId: "run-1", state: "running" } }, "work");
            stream = { signal, fail: reject };
          }),
        steerChat: async () => ({ inputId: "s", snapshot: {} as never }),
        pauseChat: async () => "run-1",
        cancelChat: async () => [],
        requestsFor: () => ({ snapshot: async () => runSnapshot }) as never,
        streamedOutput: async (runId, snapshot) => {
          asked.push([runId, snapshot.state]);
          return "Начало ответа";
        },
      },
    }).engine;
    const sent = withOutput.send("долгая задача");
    await until(() => stream !== null);
    stream!.signal.addEventListener("abort", () => stream!.fail(new DOMException("stopped", "AbortError")));
    await withOutput.stop();
    await sent;
    expect(asked).toEqual([["run-1", "paused"]]);
    const reply = withOutput.state.messages.at(-1) as AssistantMessage;
    expect(reply).toMatchObject({ content: `${projectSnapshot(runSnapshot as never).content}Начало ответа`, agentRun: { state: "paused" } });
  });

  test("stopping the direct path aborts the request and marks the reply cancelled", async () => {
    const { engine, events } = setup({
      bridge: {},
      direct: (turn) => ({
        tools: [],
        step: () => new Promise((_resolve, reject) => turn.signal.addEventListener("abort", () => reject(turn.signal.reason))),
        execute: async () => ({ ok: true, text: "" }),
        changes: () => false,
        selfCheck: false,
        ollama: false,
      }),
    });
    const sent = engine.send("пиши");
    await until(() => engine.state.isStreaming);
    await engine.stop();
    await sent;
    expect(engine.state.messages.at(-1)).toMatchObject({ isCancelled: true });
    expect(engine.state.messages.at(-1)).not.toHaveProperty("isError", true);
    expect(events).toEqual([]);
  });

  test("steering goes to the live run; a refusal is shown and the text is not lost", async () => {
    const steered: unknown[][] = [];
    let refuse = false;
    const { engine, streams } = setup();
    const deps = setup({
      kernel: {
        stream: (input, signal, meta) => new Promise((resolve) => streams.push({ input, meta, signal, finish: () => resolve({ runId: "run-1", cancelled: false, text: "" }), fail: () => undefined })),
        steerChat: async (...args: unknown[]) => {
          steered.push(args);
          if (refuse) throw new Error("Задача уже остановлена, завершена или заблокирована. Текст сохранён.");
          return { inputId: "s", snapshot: {} as never };
        },
        pauseChat: async () => null,
        cancelChat: async () => [],
        requestsFor: () => ({}) as never,
      },
    });
    expect(await engine.steer("без потока")).toBe(false);
    void deps.engine.send("задача");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "", agentRun: { runId: "run-7", state: "running" } }, "work");
    expect(await deps.engine.steer("уточнение")).toBe(true);
    expect(steered[0]).toEqual([{ accountId: "acc", workspaceId: "desktop" }, "chat-1", "run-7", "уточнение"]);
    refuse = true;
    expect(await deps.engine.steer("ещё")).toBe(false);
    expect(deps.engine.state.error).toContain("Текст сохранён");
    expect(deps.engine.state.steeringBusy).toBe(false);
  });

  test("a new task after a stopped one ends it first, and a failed end refuses the send", async () => {
    runSnapshot = snapshotOf("cancelled");
    const ok = setup({ messages: paused() });
    void ok.engine.send("новая задача", { endedAssistantId: "asst-2" });
    await until(() => ok.streams.length === 1);
    expect(ok.calls).toContain("cancel:run-1");
    expect(ok.streams[0].input.resume).toBeUndefined();
    expect(ok.streams[0].input.request.text).toBe("новая задача");

    cancelFails = true;
    try {
      const failing = setup({ messages: paused() });
      await failing.engine.send("новая задача", { endedAssistantId: "asst-2" });
      expect(failing.streams).toHaveLength(0);
      expect(failing.engine.state.error).toBe(STEER_TEXTS.endRunFailed);
    } finally {
      cancelFails = false;
    }
  });

  test("a run that ends blocked on a question raises the question event, not a failure", async () => {
    const { engine, streams, events } = setup();
    const sent = engine.send("спроси меня");
    await until(() => streams.length === 1);
    streams[0].meta.onProjection({ content: "Какой вариант?", agentRun: { runId: "run-1", state: "blocked", interaction: { kind: "question", questionId: "q1" } } }, "work");
    streams[0].fail(new Error("Задача ждёт ответа."));
    await sent;
    expect(events.map((e) => e.kind)).toEqual(["question"]);
    expect(engine.state.messages.at(-1)).not.toHaveProperty("isError", true);

    void engine.send("вариант А");
    await until(() => streams.length === 2);
    expect(streams[1].input.answer).toMatchObject({ runId: "run-1", questionId: "q1", answer: "вариант А" });
  });

  test("undoing a reply's file changes asks the kernel with its checkpoint and shows the answered run", async () => {
    runSnapshot = snapshotOf("completed", { fileCheckpoint: { version: 1, id: "cp-1", state: "undone", files: [] } });
    const messages = paused("completed", { fileCheckpoint: { id: "cp-1", state: "open" } });
    const { engine, calls } = setup({ messages });
    await engine.undoFiles("asst-2");
    expect(calls).toEqual(["undo:run-1:chat-1:cp-1"]);
    expect(engine.state.messages[1]).toMatchObject({ agentRun: { fileCheckpoint: { state: "undone" } } });
  });

  test("retry sends the user message again in place of its failed reply", async () => {
    const { engine, streams } = setup({
      messages: [
        { id: "user-1", role: "user", content: "вопрос", apiContent: "CTX\n\nвопрос", userInput: "вопрос", timestamp: 1 },
        { id: "asst-2", role: "assistant", content: "Ошибка: сеть", isError: true, timestamp: 2 },
      ],
    });
    void engine.retry("user-1", "asst-2");
    await until(() => streams.length === 1);
    expect(streams[0].input.request.text).toBe("CTX\n\nвопрос");
    expect(engine.state.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(engine.state.messages.some((m) => m.id === "asst-2")).toBe(false);
  });

  test("a reply cut by the output limit is marked, and its retry with a limit carries a raised limit each time", async () => {
    const window = 200_000;
    const { engine, streams } = setup({ model: () => ({ id: "api:m", provider: "api", tools: true, contextWindow: window }) });
    const cut = () => Object.assign(new Error("Ответ модели упёрся в лимит длины ответа."), { code: "generation_limit" });
    void engine.send("длинный отчёт");
    await until(() => streams.length === 1);
    expect(streams[0].input.request.binding).toEqual({ model: "m" });
    streams[0].fail(cut());
    await until(() => !engine.state.isStreaming);
    const first = engine.state.messages[1] as AssistantMessage;
    expect(first).toMatchObject({ isError: true, outputLimitReached: true });

    const asked: unknown[] = [];
    for (const expected of [65_536, 100_000]) {
      const reply = engine.state.messages[1] as AssistantMessage;
      void engine.retry(engine.state.messages[0].id, reply.id, { raiseLimit: true });
      await until(() => streams.length === asked.length + 2);
      const stream = streams.at(-1)!;
      asked.push(stream.input.request.binding);
      expect(stream.input.request.binding).toEqual({ model: "m", max_tokens: expected });
      expect(engine.state.messages[1]).toMatchObject({ outputLimit: expected });
      stream.fail(cut());
      await until(() => !engine.state.isStreaming);
    }
    // A plain retry and another failure leave the limit alone.
    void engine.retry(engine.state.messages[0].id, engine.state.messages[1].id);
    await until(() => streams.length === 4);
    expect(streams[3].input.request.binding).toEqual({ model: "m" });
    streams[3].fail(new Error("сеть недоступна"));
    await until(() => !engine.state.isStreaming);
    expect((engine.state.messages[1] as AssistantMessage).outputLimitReached).toBeUndefined();
  });

  test.each([
    ["the model's own output limit goes with the first run", 2_048, undefined, 2_048],
    ["no limit set sends none", undefined, undefined, undefined],
    ["a raised retry's limit wins over the model's", 2_048, true, 4_096],
  ])("%s", async (_name, own, raise, expected) => {
    const model = () => ({ id: "api:m", provider: "api", tools: true, contextWindow: 8_192, ...(own ? { outputLimit: own } : {}) });
    const messages: ChatMessage[] = [
      { id: "user-1", role: "user", content: "вопрос", timestamp: 1 },
      { id: "asst-2", role: "assistant", content: "Ошибка: лимит", isError: true, outputLimitReached: true, timestamp: 2 },
    ];
    const { engine, streams } = setup({ model, ...(raise ? { messages } : {}) });
    if (raise) void engine.retry("user-1", "asst-2", { raiseLimit: true });
    else void engine.send("вопрос");
    await until(() => streams.length === 1);
    expect(streams[0].input.request.binding).toEqual(expected ? { model: "m", max_tokens: expected } : { model: "m" });
  });

  test("on the direct path the raised limit goes to the model step", async () => {
    const limits: (number | undefined)[] = [];
    const { engine } = setup({
      bridge: {},
      model: () => ({ id: "ollama:m", provider: "ollama", tools: false, contextWindow: 8_192 }),
      messages: [
        { id: "user-1", role: "user", content: "вопрос", timestamp: 1 },
        { id: "asst-2", role: "assistant", content: "Ошибка: лимит", isError: true, outputLimitReached: true, timestamp: 2 },
      ],
      direct: (turn) => {
        limits.push(turn.maxOutput);
        return { tools: [], step: async () => ({ text: "ответ", reasoning: "", toolCalls: [], finishReason: "stop" }), execute: async () => ({ ok: true, text: "" }) } as never;
      },
    });
    await engine.retry("user-1", "asst-2", { raiseLimit: true });
    expect(limits).toEqual([4_096]);
    expect(engine.state.messages[1]).toMatchObject({ outputLimit: 4_096 });
  });
});

describe("following a run recovered by this page", () => {
  const working: ChatMessage[] = [
    { id: "user-1", role: "user", content: "сделай", timestamp: 1 },
    { id: "asst-2", role: "assistant", content: "часть", agentRun: { runId: "run-1", state: "running" }, timestamp: 2 },
  ];

  test("the run is followed into its reply to the end, which is told like a sent reply's", async () => {
    const { engine, streams, events } = setup({ messages: working });
    const followed = engine.follow("run-1", "asst-2");
    await until(() => streams.length === 1);
    expect(streams[0].input.follow).toEqual({ runId: "run-1" });
    expect(streams[0].input.request).toMatchObject({ assistantId: "asst-2", storageKey: "key-1", binding: { model: "m" } });
    expect(engine.state).toMatchObject({ isStreaming: true, streamingId: "asst-2", canSteer: true });
    await engine.follow("run-1", "asst-2");
    expect(streams).toHaveLength(1);
    streams[0].meta.onProjection({ content: "вся работа", agentRun: { runId: "run-1", state: "completed" } } as never, "done");
    streams[0].finish({ text: "вся работа" });
    await followed;
    expect(engine.state.isStreaming).toBe(false);
    expect(engine.state.messages[1]).toMatchObject({ content: "вся работа", agentRun: { state: "completed" } });
    expect(events).toEqual([{ kind: "completed", chatId: "chat-1", assistantId: "asst-2", text: "вся работа" }]);
  });

  test.each([
    ["a failed run fails its reply", new Error("Модель недоступна"), { isError: true, errorMessage: "Модель недоступна" }, ["failed"]],
    ["a run this page streams already is left to that stream", Object.assign(new Error("busy"), { code: "active_run_conflict" }), { content: "часть" }, []],
    ["a run that stopped at its limits keeps its reply", Object.assign(new Error("paused"), { code: "run_paused" }), { content: "часть" }, []],
  ])("%s", async (_name, error, reply, kinds) => {
    const { engine, streams, events } = setup({ messages: working });
    const followed = engine.follow("run-1", "asst-2");
    await until(() => streams.length === 1);
    streams[0].fail(error);
    await followed;
    expect(engine.state.isStreaming).toBe(false);
    expect(engine.state.messages[1]).toMatchObject(reply);
    expect(events.map((e) => e.kind)).toEqual(kinds);
  });

  test("without the engine, or for a reply the chat does not hold, nothing is followed", async () => {
    const direct = setup({ messages: working, bridge: {} });
    await direct.engine.follow("run-1", "asst-2");
    const unknown = setup({ messages: working });
    await unknown.engine.follow("run-1", "asst-9");
    expect([direct.streams.length, unknown.streams.length]).toEqual([0, 0]);
  });
});

describe("compaction in the engine", () => {
  const long = (count: number): ChatMessage[] =>
    Array.from({ length: count }, (_, i) =>
      i % 2 === 0 ? { id: `user-${i}`, role: "user", content: `вопрос ${"в".repeat(3_000)}`, timestamp: i } : { id: `asst-${i}`, role: "assistant", content: `ответ ${"о".repeat(3_000)}`, timestamp: i },
    );

  test("with five messages nothing is summarised", async () => {
    const prompts: string[] = [];
    const { engine } = setup({ messages: long(5), summarize: async ({ prompt }) => (prompts.push(prompt), "S") });
    expect(await engine.compact()).toBe(false);
    expect(prompts).toEqual([]);
    expect(engine.state.error).toBe(ENGINE_TEXTS.nothingToCompact);
    expect(engine.state.messages).toHaveLength(5);
  });

  test("on the engine path each part is admitted as compaction work before it is summarised, and the entry follows the summarised messages", async () => {
    const order: string[] = [];
    const requests = {
      beginAuxiliary: async (category: string) => {
        order.push(`begin:${category}`);
        return {};
      },
    };
    const deps = setup({
      messages: long(10),
      model: () => ({ id: "api:m", provider: "api", tools: true, contextWindow: 3_000 }),
      kernel: { stream: async () => ({ runId: "r", cancelled: false, text: "" }), steerChat: async () => ({}) as never, pauseChat: async () => null, cancelChat: async () => [], requestsFor: () => requests as never },
      summarize: async ({ maxTokens, temperature }) => {
        order.push(`summary:${maxTokens}:${temperature}`);
        return `сводка ${order.length}`;
      },
    });
    expect(await deps.engine.compact("файлы")).toBe(true);
    const total = order.length / 2;
    expect(total).toBeGreaterThan(1);
    expect(order).toEqual(Array.from({ length: total }, () => ["begin:compaction", "summary:750:0.2"]).flat());
    const at = deps.engine.state.messages.findIndex((m) => m.role === "compaction");
    const entry = deps.engine.state.messages[at] as Extract<ChatMessage, { role: "compaction" }>;
    expect(entry.replacedCount).toBe(at);
    expect(entry.focus).toBe("файлы");
    expect(entry.content.startsWith(`— часть 1 из ${total} —`)).toBe(true);
    expect(deps.engine.state.messages[at - 1].role).toBe("assistant");
    expect(deps.engine.state.compacting).toBe(false);
  });

  // The parts are sized by the model step's own estimate, so that every
  // part's summary request fits the window the step is given, whatever the
  // alphabet: Cyrillic counts about twice the tokens per character of Latin.
  test.each([
    ["Latin", "lmstudio", (i: number) => `step ${i}: ${"word ".repeat(300)}`],
    ["Cyrillic", "lmstudio", (i: number) => `шаг ${i}: ${"слово ".repeat(250)}`],
    ["Cyrillic", "api", (i: number) => `шаг ${i}: ${"слово ".repeat(250)}`],
    ["mixed", "lmstudio", (i: number) => `step ${i}: ${"слово word ".repeat(136)}`],
  ])("%s text with a %s model is summarised in parts the model step accepts", async (_alphabet, provider, text) => {
    const window = 16_384;
    const local = provider === "lmstudio";
    const requests: { prompt: string; maxTokens: number }[] = [];
    const { engine } = setup({
      messages: Array.from({ length: 40 }, (_, i): ChatMessage => ({ id: `m-${i}`, role: i % 2 === 0 ? "user" : "assistant", content: text(i), timestamp: i })),
      model: () => ({ id: `${provider}:m`, provider, tools: true, contextWindow: window }),
      charBudget: () => 31_539,
      summarize: async ({ prompt, maxTokens }) => {
        requests.push({ prompt, maxTokens });
        return `сводка ${requests.length}`;
      },
    });
    expect(await engine.compact()).toBe(true);
    expect(requests.length).toBeGreaterThan(0);
    for (const { prompt, maxTokens } of requests) {
      expect(() => fitContext({ messages: [{ role: "user", content: prompt }], tools: [], local, contextSize: window, maxOutput: maxTokens })).not.toThrow();
    }
    // Every summarised message is in exactly one part, in order.
    const seen = requests.flatMap(({ prompt }) => [...prompt.matchAll(/(?:step|шаг) (\d+):/g)].map((m) => Number(m[1])));
    expect(seen).toEqual(Array.from({ length: seen.length }, (_, i) => i));
    expect(engine.state.error).toBeNull();
  });

  test("an outgrown history is compacted before the turn, and a failed compaction is shown while the turn goes on", async () => {
    const ok = setup({ messages: long(10), charBudget: () => 8_000, autoCompact: () => true, summarize: async () => "СВОДКА" });
    void ok.engine.send("дальше");
    await until(() => ok.streams.length === 1);
    const sent = ok.streams[0].input.request.messages as { content: string }[];
    expect(sent.some((m) => m.content === `${ENGINE_TEXTS.summaryHeading}\nСВОДКА`)).toBe(true);
    expect(ok.calls).toEqual(["begin:compaction"]);

    const failing = setup({ messages: long(10), charBudget: () => 8_000, autoCompact: () => true, summarize: async () => Promise.reject(new Error("модель занята")) });
    void failing.engine.send("дальше");
    await until(() => failing.streams.length === 1);
    expect(failing.engine.state.error).toBe(`${ENGINE_TEXTS.compactFailed}модель занята`);
    expect(failing.engine.state.messages.some((m) => m.role === "compaction")).toBe(false);
  });
});

describe("choosing the path", () => {
  test("a Codex model never goes through the agent engine, even with the kernel command", async () => {
    let directSteps = 0;
    const { engine, streams } = setup({
      model: () => ({ id: "codex:m", provider: "codex", tools: true }),
      direct: () => ({
        tools: [],
        step: async () => {
          directSteps += 1;
          return { text: "Ответ модели напрямую.", reasoning: "", toolCalls: [], finishReason: "stop" };
        },
        execute: async () => ({ ok: true, text: "" }),
        changes: () => false,
        selfCheck: false,
        ollama: false,
      }),
    });
    await engine.send("вопрос");
    expect(streams).toHaveLength(0);
    expect(directSteps).toBe(1);
  });
});

describe("failures around the reply", () => {
  test("a model that fails to load gives the load error reply and the failure event", async () => {
    const { engine, streams, events } = setup({
      model: () => ({ id: "kavorent:m", provider: "kavorent", tools: true, needsLoad: true }),
      loadModel: async () => Promise.reject(new Error("нет памяти")),
    });
    await engine.send("привет");
    expect(streams).toHaveLength(0);
    expect(engine.state.messages.at(-1)).toMatchObject({ content: ENGINE_TEXTS.loadFailedReply, isError: true, errorMessage: `${ENGINE_TEXTS.loadFailed}нет памяти` });
    expect(engine.state.error).toBe(`${ENGINE_TEXTS.loadFailed}нет памяти`);
    expect(events.map((e) => e.kind)).toEqual(["failed"]);
    expect(engine.state.loading).toBe(false);
  });

  test("a store that refuses the write is reported, the messages stay in memory", async () => {
    const { engine } = setup({ store: { write: async () => false } });
    engine.addExchange("вопрос", "ответ");
    await until(() => engine.state.error !== null, "the store failure");
    expect(engine.state.error).toBe(ENGINE_TEXTS.storeFailed);
    expect(engine.state.messages).toHaveLength(2);
  });
});

describe("projections from the run observer", () => {
  test("a projection replaces its reply by assistant id; an unknown live run joins the list", async () => {
    const { engine, writes } = setup({ messages: paused("running") });
    engine.applyProjection({ assistantId: "asst-2", content: "новое", agentRun: { runId: "run-1", state: "running" } });
    engine.applyProjection({ assistantId: "asst-9", content: "фон", agentRun: { runId: "run-9", state: "running" } });
    expect(engine.state.messages.map((m) => [m.id, m.content])).toEqual([
      ["user-1", "сделай"],
      ["asst-2", "новое"],
      ["asst-9", "фон"],
    ]);
    engine.mergeSaved([
      { assistantId: "asst-2", runId: "run-1", state: "completed", content: "итог", agentRun: { state: "completed" } },
      { assistantId: "asst-old", runId: "run-0", state: "completed", content: "старый", agentRun: { state: "completed" } },
    ]);
    expect(engine.state.messages.map((m) => m.content)).toEqual(["сделай", "итог", "фон"]);
    await until(() => writes.length >= 3);
    expect(writes.at(-1)!.map((m) => m.content)).toEqual(["сделай", "итог", "фон"]);
  });
});
