// @vitest-environment node
import { Validator } from "@cfworker/json-schema";
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../../../models/call/tokens";
import { buildStepInput, retryAfterBudgetExceeded, type RunView } from ".";
import { CATALOGUE, failed, fixtureRun, ok, tool, turn } from "../../../../test/step-input-run";
import { ERROR_HINTS, errorClass } from "./hints";
import { journalLine } from "./journal";
import { stateBlock } from "./state";

const options = (over: Record<string, unknown> = {}) => ({
  model: { id: "api:gpt-test", window: 32_768 },
  tools: { catalogue: CATALOGUE, profile: "development" as const, kivBound: false },
  ...over,
});

const text = (message: ChatMessage) => (typeof message.content === "string" ? message.content : JSON.stringify(message.content));
const shape = (messages: ChatMessage[]) => messages.map((m) => `${m.role}:${text(m).split("\n")[0].slice(0, 24)}`);

describe("work step messages", () => {
  test("the groups come in order: history, instructions, steering, summary, turns with their answers, closing", () => {
    const run = fixtureRun({ workingSummary: { task: "Почини тест", done: ["src/a.ts"] } });
    const { messages } = buildStepInput(run, options());
    expect(shape(messages)).toEqual([
      "system:Ты — ассистент.",
      "user:Почини тест",
      "system:Готовый текст ответа ещё",
      "user:Не трогай README",
      "assistant:Рабочая сводка ниже — ук",
      "assistant:ход 0",
      "tool:export const a = 1;",
      "assistant:ход 1",
      'tool:{"exitCode":1,"output":"',
      "user:Ответ на подтверждение «",
      "assistant:ход 2",
      "tool:ok",
      "system:Уточнения пользователя в",
    ]);
    expect(messages[8].content).toContain(ERROR_HINTS.command);
    expect(messages[9].content).toBe("Ответ на подтверждение «Переписать тест?»:\nДа");
    expect(messages[5].tool_calls).toEqual([{ id: "op-0-0", type: "function", function: { name: "project_read_file", arguments: '{"path":"src/a.ts"}' } }]);
    expect(messages[5].reasoning_content).toBeUndefined();
    expect(text(messages.at(-1)!)).toContain("Имя пользователя используй только там, где уместно личное обращение.");
  });

  test("answers of turns outside the window join the steering after the history; Ollama gets argument objects and kept reasoning", () => {
    const run = fixtureRun({ journal: { ...fixtureRun().journal, historyWindowStart: 2 } });
    const { messages } = buildStepInput(run, options({ model: { id: "ollama:qwen3", window: 32_768, keepsReasoning: true } }));
    expect(shape(messages).slice(2, 7)).toEqual([
      "system:Готовый текст ответа ещё",
      "user:Ответ на подтверждение «",
      "user:Не трогай README",
      "assistant:ход 2",
      "tool:ok",
    ]);
    expect(messages[5].tool_calls).toEqual([{ id: "op-2-0", type: "function", function: { name: "project_write_file", arguments: { path: "src/a.ts", content: "x" } } }]);
    expect(messages[5].reasoning_content).toBe("мысль 2");
  });

  test("without saved messages the request text is the one user message, after the system messages when given", () => {
    const run = fixtureRun({ request: { text: "Привет" }, journal: { turns: [] }, answers: [], steering: [] });
    const system = { modelId: "api:gpt-test", path: "engine" as const, user: null, profile: { work: "", uses: [], instructions: "" }, memoryGenerate: false, toolNames: [], projectFolder: null, toolSupport: false, now: new Date("2026-01-01T00:00:00Z") };
    const { messages } = buildStepInput(run, options({ system }));
    expect(messages.map((m) => m.role)).toEqual(["system", "system", "user", "system", "system"]);
    expect(text(messages[0])).toMatch(/^Ты — AI-ассистент Zendrik Desktop/);
    expect(messages[2]).toEqual({ role: "user", content: "Привет" });
  });

  test("a tool call without a confirmed result fails the step; so does a summary of another task", () => {
    const open = fixtureRun({ journal: { turns: [{ index: 0, steps: [{ kind: "model", content: "", toolCalls: [{ id: "x", name: "project_read_file", arguments: "{}" }] }] }] } });
    expect(() => buildStepInput(open, options())).toThrow(expect.objectContaining({ code: "incomplete_history" }));
    const other = fixtureRun({ workingSummary: { task: "Другое" } });
    expect(() => buildStepInput(other, options())).toThrow(
      expect.objectContaining({ code: "memory_checkpoint_invalid", message: "Рабочая сводка не соответствует исходной задаче. Журнал сохранён; повтор операций запрещён." }),
    );
  });

  test.each([
    ["a field outside the request", { text: "x", extra: 1 }, "unsupported_input", "Неподдерживаемое поле запроса запуска."],
    ["a key in the binding", { text: "x", binding: { apiKey: "sk-1" } }, "unsupported_input", "Учётные данные не должны сохраняться в запросе запуска."],
    ["a tool message in the history", { messages: [{ role: "tool", content: "x" }] }, "unsupported_input", "Начальная история должна содержать только инструкции и текст/изображения разговора."],
    ["a GIF", { messages: [{ role: "user", content: [{ type: "image_url", image_url: { url: "data:image/gif;base64,AA" } }] }] }, "unsupported_input", "Поддерживаются только текст и изображения PNG, JPEG или WebP."],
    ["nine images", { messages: [{ role: "user", content: Array.from({ length: 9 }, () => ({ type: "image_url", image_url: { url: "data:image/png;base64,AA" } })) }] }, "invalid_image", "Можно передать не больше 8 изображений за запрос."],
    ["an image without vision", { messages: [{ role: "user", content: [{ type: "image_url", image_url: { url: "data:image/webp;base64,AA" } }] }] }, "vision_unavailable", "Поддержка изображений не подтверждена для выбранной модели."],
  ])("initial history refuses %s", (_name, request, code, message) => {
    const run = fixtureRun({ request: request as RunView["request"] });
    expect(() => buildStepInput(run, options())).toThrow(expect.objectContaining({ code, message }));
  });

  test("work steps get tools from the step selection; control steps none", () => {
    const work = buildStepInput(fixtureRun(), options());
    expect(work.tools.map((t) => t.safeName)).toContain("tools_load");
    expect(work.report).toMatchObject({ version: 1, lazy: true });
    const contract = buildStepInput(fixtureRun({ phase: "contract" }), options());
    expect(contract).toMatchObject({ tools: [], report: null });
  });
});

describe("control steps", () => {
  const contract = { kind: "task_contract" as const, mode: "execute" as const, workScale: "simple" as const, requirements: [{ id: "tests", description: "npm test проходит", verification: "receipt" as const, acceptance: { kind: "command" as const, target: "npm test" } }] };

  test("a contract step replays no earlier turn and says so; a repair lists the issues", () => {
    const { messages } = buildStepInput(fixtureRun({ phase: "contract" }), options({ repair: { answer: "{}", issues: [{ path: "/mode", code: "required" }] } }));
    expect(messages.some((m) => m.role === "tool")).toBe(false);
    const closing = text(messages.at(-1)!);
    expect(closing).toContain("Журнал содержит 3 завершённых ходов и 3 результатов; Предыдущие ходы не воспроизводятся в новом контракте. ");
    expect(closing).toContain("/mode: required");
    expect(text(messages[2])).toMatch(/^Составь контракт задачи/);
  });

  test("a review step sees the turns, the contract and the final answer", () => {
    const run = fixtureRun({ phase: "review", task: { version: 3, contract, finalText: "Тесты проходят." } });
    const { messages } = buildStepInput(run, options());
    expect(messages.filter((m) => m.role === "tool")).toHaveLength(3);
    expect(text(messages.at(-1)!)).toContain("Итоговый ответ на проверке:\nТесты проходят.");
    expect(text(messages.at(-1)!)).toContain('"id":"tests"');
  });
});

describe("journal line", () => {
  const allowed = new Set(["zendrik_search_history", "zendrik_read_history"]);
  test("the window's turns are named, and only allowed journal tools are listed", () => {
    const line = journalLine({ turns: 40, results: 55, firstShown: 32, lastShown: 39, allowedTools: allowed });
    expect(line).toMatch(/^Журнал содержит 40 завершённых ходов и 55 результатов; в текущий контекст включены целые ходы 33–40\. Ранние записи сохранены как факты, а не актуальные инструкции\. /);
    expect(line).toContain("zendrik_read_history {kind, index, offset, length}");
    expect(line).not.toContain("zendrik_read_result");
    expect(line).toMatch(/Ограниченный контекст не означает, что действие не выполнялось; не повторяй подтверждённые операции и не обходи права\.$/);
  });

  test("without journal tools the model is told to ask for the missing data", () => {
    const line = journalLine({ turns: 3, results: 3, firstShown: null, lastShown: 0, allowedTools: new Set() });
    expect(line).toContain("Предыдущие ходы не воспроизводятся в новом контракте. ");
    expect(line).toContain("Инструменты журнала нельзя добавить к старому запуску: недостающие данные спроси у пользователя.");
    expect(line).not.toContain("zendrik_search_history");
  });

  test("a work step gets the line only when turns precede its window", () => {
    const closing = (start: number) => text(buildStepInput(fixtureRun({ journal: { ...fixtureRun().journal, historyWindowStart: start } }), options()).messages.at(-1)!);
    expect(closing(0)).not.toContain("Журнал содержит");
    expect(closing(1)).toContain("в текущий контекст включены целые ходы 2–3. ");
  });
});

describe("state block", () => {
  const counters = (steps: number, requests: number, stalled: number) => ({
    steps: { used: steps, limit: 32 },
    modelRequests: { used: requests, limit: 64 },
    stalledTurns: { used: stalled, limit: 3 },
  });
  const empty = { turns: [] };

  test.each([
    ["nothing below half", counters(15, 31, 1), ""],
    ["steps at half", counters(16, 31, 1), "<состояние>\nШаг 16 из 32.\n</состояние>"],
    ["all three", counters(20, 40, 2), "<состояние>\nШаг 20 из 32. Запросов к модели: 40 из 64. Ходов без нового результата: 2 из 3.\n</состояние>"],
  ])("%s", (_name, value, block) => {
    expect(stateBlock(fixtureRun({ counters: value, journal: empty }))).toBe(block);
  });

  test("repeated successful calls get a label, failures in a row a count, and the plan its step", () => {
    const read = ["project_read_file", { path: "  src/very   long/path/to/some/deeply/nested/file.ts" }, ok()] as const;
    const run = fixtureRun({
      counters: counters(0, 0, 0),
      journal: {
        turns: [
          turn(0, [[...read], ["web_fetch", { url: "https://x.ru" }, failed("timeout")]]),
          turn(1, [[...read], ["web_fetch", { url: "https://y.ru" }, failed("timeout")]]),
          turn(2, [[read[0], { path: read[1].path }, ok()], ["project_list_files", { dir: "." }, failed("nope")]]),
        ],
      },
      task: { plan: [{ id: "a", title: "Починить тест", status: "in_progress" }] },
    });
    expect(stateBlock(run)).toBe(
      "<состояние>\nПовторы: project_read_file src/very long/path/to/some/deeply/nested — 3-й раз\nПодряд неудачно: web_fetch — 2\nТекущий шаг плана: «Починить тест».\n</состояние>",
    );
  });

  test("lines are kept only while the block's text stays within 375 characters", () => {
    const long = "я".repeat(120);
    const calls = (index: number) => turn(index, ["a", "b", "c"].map((name) => [`tool_${name}`, { query: `${long}${name}` }, ok()] as [string, Record<string, unknown>, ReturnType<typeof ok>]));
    const run = fixtureRun({ counters: counters(20, 0, 0), journal: { turns: [calls(0), calls(1)] } });
    const block = stateBlock(run);
    const lines = block.split("\n").slice(1, -1);
    expect(lines[0]).toBe("Шаг 20 из 32.");
    expect(lines.length).toBeLessThan(5);
    expect(lines.join("\n").length).toBeLessThanOrEqual(375);
  });
});

describe("error hints", () => {
  test.each([
    ["command", { status: "failed", data: { exitCode: 2, output: "not found" } }],
    ["timeout", { status: "failed", data: { timedOut: true, exitCode: null } }],
    ["timeout", { status: "failed", error: { code: "x", message: "TimeoutError: upstream" } }],
    ["timeout", { status: "failed", error: { message: "Сервер не отвечает" } }],
    ["permission", { status: "failed", error: { message: "EACCES: permission denied, open '/etc'" } }],
    ["permission", { status: "failed", error: { message: "Путь не был указан пользователем" } }],
    ["capability", { status: "failed", error: { message: "Инструмент недоступен в этом режиме" } }],
    ["capability", { status: "failed", error: { message: "legacy DOC files cannot be read" } }],
    ["input", { status: "failed", error: { message: "Некорректный диапазон строк" } }],
    ["input", { status: "failed", error: { message: "Не указан путь к файлу" } }],
    ["input", { status: "failed", error: { code: "expected_sha256" } }],
    ["missing", { status: "failed", error: { message: "ENOENT: no such file or directory" } }],
    ["missing", { status: "failed", error: { message: "Файл не найден" } }],
    ["missing", { status: "failed", error: { message: "Папка недоступна в этом проекте" } }],
    [undefined, { status: "failed", error: { message: "что-то пошло не так" } }],
  ] as const)("%s: %j", (kind, receipt) => {
    expect(errorClass(receipt as never)).toBe(kind);
  });

  test("the first matching class wins: a timeout that also mentions a missing file is a timeout", () => {
    expect(errorClass({ status: "failed", error: { message: "file not found after timeout" } })).toBe("timeout");
  });
});

describe("keeping the run within the window", () => {
  const big = (index: number) => turn(index, [["project_read_file", { path: `f${index}.ts` }, ok("x".repeat(4_000))]]);
  const longRun = (turns: number, start: number | undefined) =>
    fixtureRun({ turnIndex: turns, journal: { turns: Array.from({ length: turns }, (_, i) => big(i)), historyWindowStart: start, compactionMark: 0 }, answers: [], steering: [] });
  const tooSmall = { model: { id: "api:gpt-test", window: 32_768, workingContext: 6_000 } };

  test("old results shrink to 160 characters first: the mark rises to ⌊(turn − 3) / 8⌋ × 8", () => {
    const { window, messages } = buildStepInput(longRun(20, 0), options(tooSmall));
    expect(window).toMatchObject({ compactionMark: 16, historyWindowStart: 0 });
    const results = messages.filter((m) => m.role === "tool").map((m) => text(m).split("\n")[0].length);
    expect(results.slice(0, 16).every((length) => length === 160)).toBe(true);
    expect(results.slice(16)).toEqual([4_000, 4_000, 4_000, 4_000]);
  });

  test("when the mark cannot rise, the window moves in chunks of 32 keeping at least 4 turns", () => {
    const { window, messages } = buildStepInput(longRun(70, 0), options({ model: { id: "api:gpt-test", window: 32_768, workingContext: 9_000 } }));
    expect(window.compactionMark).toBe(64);
    expect(window.historyWindowStart).toBe(64);
    expect(messages.filter((m) => m.role === "tool")).toHaveLength(6);
    expect(text(messages.at(-1)!)).toContain("в текущий контекст включены целые ходы 65–70. ");
  });

  test("a run without an engine window only compacts", () => {
    const { window } = buildStepInput(longRun(70, undefined), options(tooSmall));
    expect(window).toEqual({ historyWindowStart: undefined, compactionMark: 64, previewSize: 4_915 });
  });

  test("a local model uses its whole window, so nothing is cut", () => {
    const { window } = buildStepInput(longRun(20, 0), options({ model: { id: "ollama:qwen3", window: 65_536 } }));
    expect(window).toEqual({ historyWindowStart: 0, compactionMark: 0, previewSize: 9_830 });
    // A cloud model with the same window works within 48,000 tokens.
    expect(buildStepInput(longRun(70, 0), options({ model: { id: "api:gpt-test", window: 65_536 } })).window.compactionMark).toBe(64);
  });

  test("after context_budget_exceeded the window moves by one turn, else the previews halve", () => {
    const run = longRun(3, 0);
    const first = buildStepInput(run, options());
    const second = retryAfterBudgetExceeded(run, options(), first.window)!;
    expect(second.window).toEqual({ ...first.window, historyWindowStart: 1 });
    const third = retryAfterBudgetExceeded(run, options(), { ...first.window, historyWindowStart: 2 })!;
    expect(third.window).toEqual({ ...first.window, historyWindowStart: 2, previewSize: 2_457 });

    const noWindow = longRun(3, undefined);
    const used = buildStepInput(noWindow, options()).window;
    const retried = retryAfterBudgetExceeded(noWindow, options(), used)!;
    expect(retried.window).toEqual({ historyWindowStart: undefined, compactionMark: 0, previewSize: 2_457 });
    const halved = buildStepInput(noWindow, retried);
    expect(text(halved.messages.find((m) => m.role === "tool")!)).toContain("offset=2457; no replay.]");
    expect(retryAfterBudgetExceeded(noWindow, options(), { compactionMark: 0, previewSize: 1 })).toBeNull();
  });
});

describe("closing notes", () => {
  const check = { id: "requested-verification-1", kind: "command", toolId: "project_run_command", arguments: { command: "npm test" }, afterMutations: true };
  const withChecks = (turns: RunView["journal"]["turns"], over: Partial<RunView> = {}) =>
    fixtureRun({ journal: { turns }, answers: [], steering: [], config: { completion: { maxRepairs: 2, mutationToolIds: ["project_write_file"], checks: [check] } }, ...over });
  const closing = (run: RunView) => text(buildStepInput(run, options()).messages.at(-1)!);
  const npmTest = (exitCode: number) => ["project_run_command", { command: "npm test" }, ok({ exitCode })] as [string, Record<string, unknown>, ReturnType<typeof ok>];
  const write = ["project_write_file", { path: "a", content: "b" }, ok()] as [string, Record<string, unknown>, ReturnType<typeof ok>];

  test.each([
    ["no run yet", [], "Не подтверждено"],
    ["a passing run", [turn(0, [npmTest(0)])], "Подтверждено"],
    ["a failing run", [turn(0, [npmTest(1)])], "Не подтверждено"],
    ["a write after the run", [turn(0, [npmTest(0)]), turn(1, [write])], "Не подтверждено"],
  ])("check status: %s", (_name, turns, status) => {
    const note = closing(withChecks(turns));
    expect(note).toContain("Контроль завершения Zendrik: итоговый ответ — предложение. Не объявляй проверку успешной без подтверждённого результата нужного инструмента.");
    expect(note).toContain(`\n${status}: requested-verification-1; инструмент project_run_command; аргументы {"command":"npm test"}; нужна завершённая команда с кодом 0; после последних потенциальных изменений`);
  });

  test("a rejected final answer asks only for the missing check, with the repairs left when there is no contract", () => {
    expect(closing(withChecks([], { rejectedFinalAnswers: 1 }))).toContain("Итоговый ответ отклонён: выполни только недостающую проверку. Осталось исправлений итогового ответа: 1 из 2.");
  });

  test("a pure plan task and a run without checks get no completion note", () => {
    const planTask = { contract: { kind: "task_contract" as const, mode: "plan" as const, workScale: "simple" as const, requirements: [{ id: "p", description: "План", verification: "answer" as const }] } };
    expect(closing(withChecks([], { task: planTask }))).not.toContain("Контроль завершения");
    expect(closing(fixtureRun())).not.toContain("Контроль завершения");
  });

  test("the engine's own notes replace the interface's", () => {
    expect(closing(withChecks([], { notes: ["Заметка ядра."] }))).toMatch(/^Заметка ядра\./);
  });
});

// Keep the catalogue helper honest: a history tool is found as allowed.
test("journal tools in the catalogue are named in the line", () => {
  const run = fixtureRun({ journal: { ...fixtureRun().journal, historyWindowStart: 1 } });
  const catalogue = [...CATALOGUE, tool("zendrik_read_result")];
  const closingText = text(buildStepInput(run, options({ tools: { catalogue, profile: "development", kivBound: false } })).messages.at(-1)!);
  expect(closingText).toContain("zendrik_read_result {operationId, offset, length}");
});

describe("control answer format", () => {
  const sound = { kind: "task_contract", mode: "execute", workScale: "simple", plan: null, requirements: [{ id: "a", description: "Сделать", verification: "answer" }] };

  test("an Ollama contract step carries the contract schema, which takes a sound contract and refuses a wrong mode", () => {
    const input = buildStepInput(fixtureRun({ phase: "contract", task: { version: 3 } }), options({ model: { id: "ollama:qwen3", window: 32_768 } }));
    const validator = new Validator(input.format as never, "2020-12");
    expect(validator.validate(sound).valid).toBe(true);
    expect(validator.validate({ ...sound, mode: "build" }).valid).toBe(false);
    expect(buildStepInput(fixtureRun({ phase: "contract" }), options()).format).toBeUndefined();
  });

  test("an Ollama review step carries the review schema", () => {
    const input = buildStepInput(fixtureRun({ phase: "review", task: { version: 3 } }), options({ model: { id: "ollama:qwen3", window: 32_768 } }));
    const validator = new Validator(input.format as never, "2020-12");
    expect(validator.validate({ kind: "task_review", decision: "completed", assessments: [{ id: "a", status: "fulfilled", evidence: ["op-0-0"] }] }).valid).toBe(true);
    expect(validator.validate({ kind: "task_review", decision: "done", assessments: [] }).valid).toBe(false);
  });
});

test("a result shown as a preview puts the stored-result reader among the step's tools", () => {
  const catalogue = [...CATALOGUE, tool("zendrik_read_result")];
  const run = fixtureRun({ journal: { turns: [turn(0, [["project_read_file", { path: "big.txt" }, ok("x".repeat(20_000))]])] }, answers: [], steering: [] });
  const input = buildStepInput(run, options({ tools: { catalogue, profile: "general", kivBound: false } }));
  expect(input.tools.map((t) => t.safeName).slice(0, 2)).toEqual(["tools_load", "zendrik_read_result"]);
  const small = fixtureRun({ journal: { turns: [turn(0, [["project_read_file", { path: "a.txt" }, ok("x")]])] }, answers: [], steering: [] });
  expect(buildStepInput(small, options({ tools: { catalogue, profile: "general", kivBound: false } })).tools.map((t) => t.safeName)[1]).not.toBe("zendrik_read_result");
});
