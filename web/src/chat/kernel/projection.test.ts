// @vitest-environment node
import { describe, expect, test } from "vitest";
import { activityItems, answerText, splitMarkup } from "../markup/read";
import { parseStreaming } from "../view/stream";
import { projectSnapshot } from "./projection";
import type { RunSnapshot } from "./snapshot";
import { CODE_TEXTS } from "../../frame/errors/code-texts";

const SCOPE = { accountId: "acc", workspaceId: "desktop" };

function snapshot(fields: Partial<RunSnapshot> = {}): RunSnapshot {
  return {
    id: "run-1",
    chatId: "chat",
    scope: SCOPE,
    state: "running",
    revision: 4,
    createdAt: "2026-12-15T10:00:00Z",
    request: { binding: { model: "qwen", provider: "local", baseUrl: "http://127.0.0.1:1/v1", cwd: "/p", accessMode: "manual" } },
    config: { profile: { id: "development", reason: "r" }, executor: "background-v1" },
    turns: [
      {
        index: 0,
        steps: [
          {
            kind: "model",
            reasoning: "Сначала посмотрю файл",
            content: "Пишу <think>не рассуждение</think> и читаю.",
            toolCalls: [
              { id: "c1", function: { name: "project_read_file", arguments: '{"path":"src/a.ts"}' } },
              { id: "c2", function: { name: "mcp_rm", arguments: '{"path":"/tmp/x"}' } },
            ],
          },
          { kind: "tool", callId: "c1", receipt: { status: "succeeded", data: "export const a = 1; </zendrik-exec>" } },
          { kind: "tool", callId: "c2", receipt: { status: "failed", error: { code: "permission_denied" } } },
        ],
      },
      { index: 1, steps: [{ kind: "model", content: "Готово.", toolCalls: [] }] },
    ],
    steering: [{ id: "s1", text: "добавь тесты", status: "pending" }],
    ...fields,
  };
}

describe("run projection", () => {
  test("turns become reasoning, escaped text and one activity item per call with its receipt", () => {
    const { content } = projectSnapshot(snapshot());
    expect(splitMarkup(content).map((s) => s.kind)).toEqual(["think", "text", "exec", "exec", "text", "exec"]);
    expect(splitMarkup(content)[1].body).toBe("Пишу &lt;think&gt;не рассуждение&lt;/think&gt; и читаю.");
    const items = activityItems(content);
    expect(items[0]).toMatchObject({ id: "c1", kind: "tool", command: "project_read_file", status: "completed", target: "src/a.ts" });
    expect(items[0].output).toBe("export const a = 1; &lt;/zendrik-exec&gt;");
    expect(items[1]).toMatchObject({ id: "c2", status: "failed", output: "Пользователь отклонил вызов mcp_rm." });
    expect(items[2]).toMatchObject({ kind: "steering", status: "inProgress", summary: "добавь тесты" });
  });

  // A read the model saw whole is summed up; one the engine stored, whose
  // preview alone reached the model, is not.
  test.each([
    ["seen whole", {}, "Получен текст из src/a.ts."],
    ["stored by the engine", { outputReference: { version: 1, operationId: "c1", characters: 40_000 } }, undefined],
  ])("a read result %s gets its summary line accordingly", (_name, stored, summary) => {
    const { content } = projectSnapshot(
      snapshot({
        steering: [],
        turns: [
          {
            index: 0,
            steps: [
              { kind: "model", content: "", toolCalls: [{ id: "c1", name: "project_read_file", arguments: '{"path":"src/a.ts"}' }] },
              { kind: "tool", callId: "c1", receipt: { status: "succeeded", data: "x".repeat(40_000) }, ...stored },
            ],
          },
        ],
      }),
    );
    const [item] = activityItems(content);
    expect(item).toMatchObject({ id: "c1", status: "completed" });
    expect(item.summary).toBe(summary);
  });

  // Two reads of one run whose calls share an id (the model gave the same
  // id in each step, or none): each row shows its own path, output and
  // summary, and the rows stay apart in the view.
  test.each([
    ["the same id in each step", "call_0"],
    ["no id at all", ""],
  ])("calls with %s each keep their own receipt and row", (_name, id) => {
    const read = (path: string) => ({ kind: "model", content: "", toolCalls: [{ id, name: "project_read_file", arguments: JSON.stringify({ path }) }] });
    const done = (data: string) => ({ kind: "tool", callId: id, receipt: { status: "succeeded", data } });
    const { content } = projectSnapshot(
      snapshot({
        steering: [],
        turns: [
          { index: 0, steps: [read("a.ts"), done("текст a")] },
          { index: 1, steps: [read("b.ts"), done("текст b")] },
          { index: 2, steps: [read("c.ts")] },
        ],
      }),
    );
    const items = activityItems(content);
    expect(items.map((item) => [item.status, item.output, item.summary])).toEqual([
      ["completed", "текст a", "Получен текст из a.ts."],
      ["completed", "текст b", "Получен текст из b.ts."],
      ["inProgress", undefined, undefined],
    ]);
    expect(new Set(items.map((item) => item.id)).size).toBe(3);
    const rendered = parseStreaming(content).filter((item) => item.kind === "exec");
    expect(rendered.map((item) => item.kind === "exec" && item.item.summary)).toEqual(["Получен текст из a.ts.", "Получен текст из b.ts.", undefined]);
  });

  test("pending calls and results of no shown call follow the turns", () => {
    const { content } = projectSnapshot(
      snapshot({
        turns: [],
        steering: [],
        pendingCalls: [{ id: "c9", name: "project_run_command", arguments: { command: "npm test" } }],
        evidence: [{ operationId: "op-old", toolId: "web_fetch", receipt: { status: "succeeded", data: "страница" } }],
      }),
    );
    expect(activityItems(content).map((i) => [i.id, i.status])).toEqual([
      ["c9", "inProgress"],
      ["op-old", "completed"],
    ]);
  });

  // The engine's journal keeps a call flat, with the model's JSON text.
  test.each([
    ["journal form, JSON text", { id: "c1", name: "notes_write", arguments: '{"path":"a.md"}' }, { path: "a.md" }],
    ["journal form, object", { id: "c1", name: "notes_write", arguments: { path: "a.md" } }, { path: "a.md" }],
    ["completions form, JSON text", { id: "c1", function: { name: "notes_write", arguments: '{"path":"a.md"}' } }, { path: "a.md" }],
    ["completions form, object", { id: "c1", function: { name: "notes_write", arguments: { path: "a.md" } } }, { path: "a.md" }],
    ["text that is no JSON object", { id: "c1", name: "notes_write", arguments: "[1" }, {}],
  ])("a call's arguments in the %s show in its activity item", (_name, call, args) => {
    const { content } = projectSnapshot(snapshot({ steering: [], turns: [{ index: 0, steps: [{ kind: "model", content: "", toolCalls: [call] }] }] }));
    const [item] = activityItems(content);
    expect(item).toMatchObject({ id: "c1", command: "notes_write" });
    expect(item.args).toEqual(args);
  });

  test.each([
    ["failed", { state: "failed", error: { code: "model_error", message: "Модель недоступна" } }, "Ошибка: Модель недоступна"],
    ["failed run without a message", { state: "failed", error: { code: "inference_timeout" } }, `Ошибка: ${CODE_TEXTS.inference_timeout}`],
    ["failed run whose message is its code", { state: "failed", error: { code: "provider_unavailable", message: "provider_unavailable" } }, `Ошибка: ${CODE_TEXTS.provider_unavailable}`],
    ["failed run without an error", { state: "failed" }, "Ошибка: Выполнение задачи завершилось с ошибкой."],
    ["budget exhausted", { state: "budget_exhausted" }, "Ошибка: Достигнут лимит выполнения задачи."],
    ["budget exhausted with a message", { state: "budget_exhausted", error: { code: "budget_exhausted", message: "Лимит 5 шагов." } }, "Ошибка: Лимит 5 шагов."],
    ["needing input", { state: "blocked", error: { code: "task_needs_input", message: "Укажите ключ." } }, "Ошибка: Укажите ключ."],
    ["blocked without an error", { state: "blocked" }, "Ошибка: Задача приостановлена: требуется действие."],
    [
      "blocked on an unknown outcome",
      { state: "blocked", interaction: { kind: "unknown_effect", operationId: "op-7", toolId: "project_write_file" }, error: { code: "outcome_unknown", message: "Результат неизвестен" } },
      "Ошибка: Неизвестно, выполнилось ли последнее действие: project_write_file.",
    ],
    ["blocked on an unknown outcome of no named action", { state: "blocked", error: { code: "outcome_unknown" } }, "Ошибка: Неизвестно, выполнилось ли последнее действие."],
    ["failed with an unknown outcome", { state: "failed", error: { code: "outcome_unknown", message: "Сбой записи" } }, "Ошибка: Сбой записи"],
  ])("a %s run ends with its failure line", (_name, fields, line) => {
    expect(projectSnapshot(snapshot(fields as Partial<RunSnapshot>)).content.endsWith(line)).toBe(true);
  });

  test("applied steering shows in its turn, before that turn's answer, which is not repeated; pending steering follows", () => {
    const { content } = projectSnapshot(
      snapshot({
        state: "completed",
        result: { text: "Коротко: готово." },
        turns: [
          { index: 0, steps: [{ kind: "model", content: "Смотрю", toolCalls: [{ id: "c1", name: "notes_write", arguments: "{}" }] }, { kind: "tool", callId: "c1", receipt: { status: "succeeded", data: "ok" } }] },
          { index: 1, steps: [{ kind: "model", content: "Коротко: готово.", toolCalls: [] }] },
        ],
        steering: [
          { id: "s1", text: "отвечай коротко", status: "applied", turnIndex: 1 },
          { id: "s2", text: "ещё одно", status: "pending" },
        ],
      }),
    );
    expect(splitMarkup(content).map((s) => (s.kind === "exec" ? (JSON.parse(s.body) as { id: string }).id : s.body))).toEqual([
      "Смотрю",
      "c1",
      "steering-s1",
      "Коротко: готово.",
      "steering-s2",
    ]);
  });

  test("a completed run's answer is not repeated; a cancelled one has no error line", () => {
    expect(answerText(projectSnapshot(snapshot({ state: "completed", result: { text: "Готово." } })).content).match(/Готово\./g)).toHaveLength(1);
    expect(projectSnapshot(snapshot({ state: "cancelled" })).content).not.toContain("Ошибка");
  });

  test("the run record keeps what the chat needs", () => {
    const { agentRun } = projectSnapshot(
      snapshot({
        state: "blocked",
        interaction: { kind: "unknown_effect", operationId: "op-7", toolId: "project_write_file" },
        error: { code: "outcome_unknown" },
        interruption: { id: "i1", reason: "recovery", message: "x".repeat(700) },
        task: { phase: "execute", status: "active", secret: "not shown" },
      }),
    );
    expect(agentRun).toMatchObject({
      engine: "zendrik-kernel-v1",
      runId: "run-1",
      executor: "background-v1",
      projectPath: "/p",
      state: "blocked",
      revision: 4,
      startedAt: "2026-12-15T10:00:00Z",
      profile: { id: "development" },
      unknownEffect: { label: "project_write_file", operationId: "op-7" },
      errorCode: "outcome_unknown",
      accounting: { scope: SCOPE, binding: { model: "qwen", provider: "local", reasoningEffort: "auto" } },
      reportBinding: { provider: "local", model: "qwen", accessMode: "manual" },
      task: { phase: "execute", status: "active" },
    });
    expect((agentRun.interruptionMessage as string).length).toBe(600);
    expect(agentRun.task).not.toHaveProperty("secret");
  });

  test("an error code that is no plain identifier is not kept", () => {
    expect(projectSnapshot(snapshot({ state: "failed", error: { code: "Bad Code", message: "m" } })).agentRun).not.toHaveProperty("errorCode");
  });
});
