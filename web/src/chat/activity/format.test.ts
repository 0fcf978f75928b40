// @vitest-environment node
import { describe, expect, test } from "vitest";
import { contextChips, consoleCount } from "./context";
import { changesHeading, checkpointOf, undoInterrupted, undoProgress, type FileCheckpoint } from "./files";
import { groupHeader, groupItems, progressLine, workStream } from "./groups";
import { contractSummary, reviewSummary } from "./phases";
import { counted, formatDuration, formatSize } from "./plural";
import { RESULT_TEXTS, resultText } from "./result";
import { reasoningLabel, rowOf } from "./rows";
import { rotatingPhrase, statusOfRun, statusText, type StatusInput } from "./status";
import type { ExecItem } from "./types";

const tool = (command: string, extra: Partial<ExecItem> = {}): ExecItem => ({ id: command, kind: "tool", command, status: "completed", ...extra });

describe("Russian plurals and durations", () => {
  test.each([
    [1, "1 файл"], [2, "2 файла"], [5, "5 файлов"], [11, "11 файлов"], [21, "21 файл"], [111, "111 файлов"],
    [12, "12 файлов"], [22, "22 файла"], [0, "0 файлов"],
  ])("%i takes its form", (n, expected) => {
    expect(counted(n, "файл", "файла", "файлов")).toBe(expected);
  });

  test.each([
    [59, "59 с"], [61, "1 мин 1 с"], [60, "1 мин"], [3_600, "1 ч"], [3_660, "1 ч 1 мин"], [3_599, "59 мин 59 с"], [0, "0 с"],
  ])("%i seconds read %s", (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });

  test.each([[512, "512 B"], [2048, "2.0 KB"], [1_572_864, "1.5 MB"]])("%i bytes read %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("tool rows", () => {
  test.each([
    ["project_job_status", "Проверяет команду", "Проверил команду", "Не удалось проверить команду"],
    ["project_job_output", "Читает вывод команды", "Прочитал вывод команды", "Не удалось прочитать вывод команды"],
    ["project_read_file", "Читает", "Прочитал", "Не удалось прочитать"],
    ["project_list_files", "Просматривает папку", "Просмотрел папку", "Не удалось просмотреть папку"],
    ["project_explore", "Исследует проект", "Исследовал проект", "Не удалось исследовать проект"],
    ["project_write_file", "Записывает", "Записал", "Не удалось записать"],
    ["project_edit_file", "Изменяет", "Изменил", "Не удалось изменить"],
    ["project_make_dir", "Создаёт папку", "Создал папку", "Не удалось создать папку"],
    ["fs_mkdir_p", "Создаёт папку", "Создал папку", "Не удалось создать папку"],
    ["web_fetch", "Открывает", "Открыл", "Не удалось открыть"],
    ["show_page", "Открывает страницу", "Открыл страницу", "Не удалось открыть страницу"],
    ["page_click", "Нажимает", "Нажал", "Не удалось нажать"],
    ["page_type", "Вводит", "Ввёл", "Не удалось ввести"],
    ["page_select_option", "Выбирает", "Выбрал", "Не удалось выбрать"],
    ["page_links", "Собирает ссылки", "Собрал ссылки", "Не удалось собрать ссылки"],
    ["Read_Shown_Page", "Смотрит страницу", "Посмотрел страницу", "Не удалось посмотреть страницу"],
    ["zendrik_wait", "Ждёт таймер", "Дождался таймера", "Не удалось дождаться таймера"],
    ["kiv_plan_read", "Читает план в KIV", "Прочитал план в KIV", "Не удалось прочитать план в KIV"],
    ["kiv_plan_propose", "Публикует план в KIV", "Опубликовал план в KIV", "Не удалось опубликовать план в KIV"],
    ["kiv_plan_patch", "Правит план в KIV", "Поправил план в KIV", "Не удалось поправить план в KIV"],
    ["kiv_open", "Открывает план в KIV", "Открыл план в KIV", "Не удалось открыть план в KIV"],
    ["kiv_propose", "Предлагает договорённость в KIV", "Предложил договорённость в KIV", "Не удалось предложить договорённость в KIV"],
    ["kiv_agreements", "Смотрит KIV", "Посмотрел KIV", "Не удалось посмотреть KIV"],
    ["notes_create", "Создаёт заметку", "Создал заметку", "Не удалось создать заметку"],
    ["notes_update", "Обновляет заметку", "Обновил заметку", "Не удалось обновить заметку"],
    ["notes_open", "Читает заметку", "Прочитал заметку", "Не удалось прочитать заметку"],
    ["notes_list", "Ищет заметки", "Посмотрел заметки", "Не удалось посмотреть заметки"],
    ["draw_create_diagram", "Создаёт доску", "Создал доску", "Не удалось создать доску"],
    ["draw_add_diagram", "Дополняет доску", "Дополнил доску", "Не удалось дополнить доску"],
    ["draw_read", "Читает доску", "Прочитал доску", "Не удалось прочитать доску"],
    ["draw_list", "Смотрит доски", "Посмотрел доски", "Не удалось посмотреть доски"],
    ["memory_save", "Запоминает", "Запомнил", "Не удалось запомнить"],
    ["chats_search", "Ищет в памяти", "Поискал в памяти", "Не удалось поискать в памяти"],
    ["memory_read", "Читает из памяти", "Прочитал из памяти", "Не удалось прочитать из памяти"],
    ["source_list", "Смотрит источники", "Посмотрел источники", "Не удалось посмотреть источники"],
    ["document_read", "Читает документ", "Прочитал документ", "Не удалось прочитать документ"],
    ["document_search", "Ищет в документах", "Поискал в документах", "Не удалось поискать в документах"],
    ["document_create", "Создаёт документ", "Создал документ", "Не удалось создать документ"],
    ["plugin_install", "Подключает плагин", "Подключил плагин", "Не удалось подключить плагин"],
    ["plugins_list", "Смотрит каталог плагинов", "Посмотрел каталог плагинов", "Не удалось посмотреть каталог плагинов"],
  ])("%s reads %s / %s / %s", (name, live, done, failed) => {
    expect(rowOf(tool(name, { status: "inProgress" }), true).label).toBe(live);
    expect(rowOf(tool(name), false).label).toBe(done);
    expect(rowOf(tool(name, { status: "failed", output: "disk full" }), false)).toMatchObject({ label: failed, state: "failed", error: "disk full" });
  });

  test("a refused call reads Отклонено, an interrupted or orphaned one Остановлено", () => {
    expect(rowOf(tool("project_read_file", { status: "failed", output: "Пользователь отклонил вызов project_read_file." }), false).label).toBe("Отклонено");
    expect(rowOf(tool("project_read_file", { status: "failed", output: "Инструмент x запрещён политикой." }), false).label).toBe("Отклонено");
    expect(rowOf(tool("project_read_file", { status: "failed", interrupted: true }), false)).toMatchObject({ label: "Остановлено", state: "cancelled" });
    expect(rowOf(tool("project_read_file", { status: "inProgress" }), false)).toMatchObject({ label: "Остановлено", state: "cancelled" });
  });

  test("path rows show the path as detail, other rows a result section", () => {
    const read = rowOf(tool("project_read_file", { args: { path: "src/a.ts" }, output: "text" }), false);
    expect(read.detail).toBe("src/a.ts");
    expect(read.sections).toEqual([]);
    const wait = rowOf(tool("zendrik_wait", { output: '{"kind":"timer_elapsed","seconds":30}' }), false);
    expect(wait.sections).toEqual([{ title: "Результат", body: "Прошло 30 с." }]);
  });

  test.each<[Partial<ExecItem>, string]>([
    [{ status: "inProgress" }, "Выполняется make"],
    [{ status: "completed", exitCode: 0 }, "Выполнил"],
    [{ status: "completed", exitCode: 2 }, "Команда завершилась с ошибкой (код 2)"],
    [{ status: "failed" }, "Команда завершилась с ошибкой"],
    [{ status: "failed", timedOut: true }, "Команда остановлена по таймауту"],
    [{ status: "failed", interrupted: true }, "Остановлено"],
    [{ status: "failed", output: "Пользователь не разрешил системную команду. Она не запущена." }, "Отклонено"],
  ])("command %o reads %s", (extra, label) => {
    const row = rowOf({ id: "c", kind: "command", command: "CC=gcc /usr/bin/make -j3 all\nsecond line", ...extra }, true);
    expect(row.label).toBe(label);
    expect(row.detail).toBe("CC=gcc /usr/bin/make -j3 all");
    expect(row.sections[0]).toEqual({ title: "Команда", body: "CC=gcc /usr/bin/make -j3 all\nsecond line" });
  });

  test("a command's detail is cut at 72 characters and a non-zero code is meta", () => {
    const row = rowOf({ id: "c", kind: "command", command: "x".repeat(100), status: "completed", exitCode: 1, durationMs: 61_000 }, false);
    expect(row.detail).toBe(`${"x".repeat(72)}…`);
    expect(row.meta).toEqual(["Код возврата: 1", "1 мин 1 с"]);
  });

  test.each<[Partial<ExecItem>, string, string | undefined]>([
    [{ args: { names: ["a", "b", "c", "d", "e", "f"] }, status: "inProgress" }, "Загружает инструменты", "a, b, c, d +2"],
    [{ args: { names: ["a"] } }, "Загрузил инструменты:", "a"],
    [{ args: { query: "почта" }, status: "inProgress" }, "Ищет инструменты", "«почта»"],
    [{ args: { query: "почта" } }, "Искал инструменты", "«почта»"],
  ])("tools_load %o", (extra, label, entity) => {
    expect(rowOf(tool("tools_load", extra), true)).toMatchObject({ label, entity });
  });

  test.each([
    ['{"count":0}', "Ничего не найдено"],
    ['{"matches":[1,2]}', "Нашёл 2 совпадения"],
    ["a.ts:1\nb.ts:2\nc.ts:3\nd.ts:4\ne.ts:5", "Нашёл 5 совпадений"],
    ['{"count":21}', "Нашёл 21 совпадение"],
  ])("a search with %s reads %s", (output, label) => {
    const row = rowOf(tool("project_search", { args: { query: "q".repeat(100) }, output }), false);
    expect(row.label).toBe(label);
    expect(row.entity).toBe(`«${"q".repeat(80)}…»`);
  });

  test("web search lists up to 8 sources with their hosts", () => {
    const results = Array.from({ length: 10 }, (_, i) => ({ title: `T${i}`, url: `https://h${i}.example/x` }));
    const row = rowOf(tool("web_search", { args: { query: "погода" }, output: JSON.stringify({ results }) }), false);
    expect(row.label).toBe("Искал");
    expect(row.sections[0].body.split("\n")).toHaveLength(8);
    expect(row.sections[0].body.split("\n")[0]).toBe("T0 — h0.example");
  });

  test("plan updates count completed stages", () => {
    const plan = [{ step: "A", status: "completed" }, { step: "B", status: "in_progress" }, { step: "C", status: "pending" }];
    const row = rowOf(tool("zendrik_update_plan", { args: { plan } }), false);
    expect(row.label).toBe("Обновил план: 1/3 этапа");
    expect(row.sections).toEqual([{ title: "Этапы", body: "✓ A\n→ B\n· C" }]);
  });

  test("write and edit rows show the change counts", () => {
    expect(rowOf(tool("project_write_file", { args: { path: "a" }, change: { added: 4 } }), false).meta).toEqual(["+4"]);
    expect(rowOf(tool("project_edit_file", { change: { diff: "--- a\n+++ b\n+x\n-y\n-z" } }), false).meta).toEqual(["+1", "−2"]);
  });

  test.each<[Partial<ExecItem>, string]>([
    [{ status: "inProgress", toolTitle: "Список задач" }, "Используется: Jira: Список задач"],
    [{ status: "completed" }, "Jira · jira_issues"],
    [{ status: "failed", output: "boom" }, "Не удалось: Jira"],
  ])("another server's tool %o", (extra, label) => {
    expect(rowOf(tool("jira_issues", { serverLabel: "Jira", ...extra }), true).label).toBe(label);
  });

  test("reasoning, phases, questions and steering", () => {
    expect(reasoningLabel(true)).toBe("Размышляет");
    expect(reasoningLabel(false)).toBe("Размышлял");
    expect(rowOf({ id: "r", kind: "reasoning", text: "hm", tokens: 21 }, false)).toMatchObject({ label: "Размышлял", meta: ["≈21 токен"] });
    expect(rowOf({ id: "p", kind: "phase", phase: "review", status: "inProgress" }, true).label).toBe("Проверяю результат");
    expect(rowOf({ id: "p", kind: "phase", phase: "contract", status: "completed", summary: "s" }, false)).toMatchObject({
      label: "Задача определена",
      sections: [{ title: "Определение задачи", body: "s" }],
    });
    expect(rowOf({ id: "q", kind: "question", status: "completed" }, false).label).toBe("Вопрос");
    expect(rowOf({ id: "s", kind: "steering", status: "completed", summary: "короче" }, false)).toMatchObject({ label: "Уточнение задачи", entity: "короче" });
  });
});

describe("groups", () => {
  const cmd = (id: string): ExecItem => ({ id, kind: "command", command: "ls", status: "completed" });
  test.each<[ExecItem[], string]>([
    [[cmd("1"), cmd("2"), tool("project_read_file"), tool("project_list_files")], "Выполнено 2 команды, прочитано 2 файла"],
    [[tool("project_write_file")], "Изменён 1 файл"],
    [Array.from({ length: 11 }, (_, i) => tool("project_edit_file", { id: `e${i}` })), "Изменено 11 файлов"],
    [[tool("project_search"), tool("web_search"), tool("project_explore"), tool("zendrik_wait")], "Выполнено 3 поиска, использовано 1 инструмент"],
    [[{ id: "r1", kind: "reasoning", durationMs: 30_000 }, tool("project_read_file"), { id: "r2", kind: "reasoning", durationMs: 35_000 }], "Прочитано 1 файл, размышлял 1 мин 5 с"],
    [[{ id: "p1", kind: "phase", phase: "contract", status: "completed" }, { id: "p2", kind: "phase", phase: "review", status: "completed" }], "Определение и проверка задачи"],
  ])("header %#: %s", (items, header) => {
    expect(groupHeader(items)).toBe(header);
  });

  test("steering splits groups and consecutive reasoning merges", () => {
    const entries = groupItems([
      { id: "r1", kind: "reasoning", text: "a", tokens: 2, durationMs: 1000 },
      { id: "r2", kind: "reasoning", text: "b", tokens: 3, durationMs: 2000 },
      cmd("1"),
      { id: "s", kind: "steering", summary: "x" },
      cmd("2"),
    ]);
    expect(entries).toHaveLength(3);
    expect(entries[0]).toEqual({ group: [{ id: "r1", kind: "reasoning", text: "a\n\nb", tokens: 5, durationMs: 3000, status: undefined }, cmd("1")] });
    expect(entries[1]).toEqual({ single: { id: "s", kind: "steering", summary: "x" } });
  });

  test("the progress line keeps the last three notes unless prose follows", () => {
    expect(progressLine(["a", "b", "c", "d"], false)).toBe("b · c · d");
    expect(progressLine(["a"], true)).toBeNull();
  });

  test.each([
    ["completed", 61, 0, { title: "Работал 1 мин 1 с", open: false, closing: null }],
    ["failed", 5, 2, { title: "Работал 5 с · с ошибкой", open: true, closing: "Работа прервалась за 5 с · Ошибок: 2" }],
    ["stopped", 3_660, 0, { title: "Работал 1 ч 1 мин · остановлено", open: true, closing: "Работа остановлена за 1 ч 1 мин" }],
    ["question", 5, 0, { title: "Работал 5 с", open: false, closing: "Ожидает вашего ответа" }],
  ] as const)("a %s work stream folds as expected", (outcome, seconds, errors, expected) => {
    expect(workStream(outcome, seconds, errors)).toEqual(expected);
  });
});

describe("result texts", () => {
  test.each([
    ["", RESULT_TEXTS.empty],
    ["plain text\nstays", "plain text\nstays"],
    ['{"kind":"timer_elapsed","seconds":12}', "Прошло 12 с."],
    ['{"broken": ', RESULT_TEXTS.unreadable],
    ["see data:image/png;base64,iVBORw0KGgo= here", "see [изображение] here"],
    ['{"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]}', "Content: one\ntwo"],
    ['{"title":"Отчёт","userName":"ada","due_date":"2026","ok":true}', "Название: Отчёт\nUser name: ada\nDue date: 2026\nOk: да"],
  ])("%s", (output, expected) => {
    expect(resultText(output)).toBe(expected);
  });

  test.each([
    ['{"loaded":["a","b"]}', "Доступны инструменты: a, b."],
    ['{"found":["a"],"notFound":["x"]}', "Найдены инструменты: a.\nНе найдены: x."],
    ['{"ambiguous":true}', "Нужно уточнить название инструмента."],
    ['{"tooLarge":true}', "Описание инструмента не поместилось в контекст."],
    ['{"connections":3}', "Доступно подключений: 3."],
    ["{}", "Инструменты проверены."],
  ])("tools_load %s", (output, expected) => {
    expect(resultText(output, "tools_load")).toBe(expected);
  });

  test("nested JSON leaves out sensitive and technical keys at every level and stops at four levels", () => {
    const output = JSON.stringify({
      accessToken: "t1",
      user: { email: "a@b", password: "p", api_key: "k", "Api-Key": "k2", profile: { secret: "s", level3: { level4: { level5: "deep" }, shown: 1 } } },
      inputSchema: { x: 1 },
    });
    const text = resultText(output);
    expect(text).toBe("User:\n  Email: a@b\n  Profile:\n    Level3:\n      Shown: 1");
    for (const leaked of ["t1", "p", "k", "k2", "s", "deep"]) expect(text.split(/\W+/)).not.toContain(leaked);
  });

  test("lists keep 20 entries and the text stops at 4,000 characters", () => {
    expect(resultText(JSON.stringify({ items: Array.from({ length: 30 }, (_, i) => i) })).split("\n")).toHaveLength(1 + 20 + 1);
    const long = resultText(JSON.stringify({ body: "x".repeat(10_000) }));
    expect(long).toHaveLength(4_000);
    expect(long.endsWith("…")).toBe(true);
  });
});

describe("the status line", () => {
  const all: StatusInput = {
    elapsedMs: 0, approvalWaitMs: 61_000, steeringPending: true, queued: true, waitingInterface: true, waitingPermission: true,
    runningTool: { name: "project_run_command" }, longCommand: true, modelWaiting: true, retryPause: true, repairingArguments: true,
    reasoning: true, phase: "contract", formingToolCall: true, continuingAfterLimit: true, compacting: true, writing: true, loadingPercent: 40,
  };
  const order: [keyof StatusInput, string][] = [
    ["approvalWaitMs", "Ждёт вашего разрешения · 1 мин 1 с"],
    ["steeringPending", "Учитывает уточнение задачи"],
    ["queued", "Ожидает места в общей очереди"],
    ["waitingInterface", "Ожидает открытый интерфейс для следующего действия"],
    ["waitingPermission", "Ожидает вашего разрешения"],
    ["runningTool", "Выполняет команду"],
    ["longCommand", "Выполняет длительную команду"],
    ["modelWaiting", "Ждёт ответа модели"],
    ["retryPause", "Пауза перед повторной попыткой"],
    ["repairingArguments", "Исправляет параметры действия"],
    ["reasoning", "Размышляет"],
    ["phase", "Определяю задачу"],
    ["formingToolCall", "Формирует вызов инструмента"],
    ["continuingAfterLimit", "Продолжает задачу после лимита ответа"],
    ["compacting", "Освобождает контекст для следующего шага"],
    ["writing", "Пишет ответ"],
    ["loadingPercent", "Загрузка модели 40%"],
  ];

  test("each condition wins over every later one", () => {
    const input: StatusInput = { ...all };
    for (const [key, text] of order) {
      expect(statusText(input)).toBe(text);
      delete input[key];
    }
    expect(statusText(input)).toBe("Работает над задачей");
  });

  test("a running tool reads its own label; a KIV plan review its own reasoning text", () => {
    expect(statusText({ elapsedMs: 0, runningTool: { name: "project_read_file" } })).toBe("Читает");
    expect(statusText({ elapsedMs: 0, runningTool: { name: "jira_x" } })).toBe("Вызывает инструмент");
    expect(statusText({ elapsedMs: 0, reasoning: true, reviewingKivPlan: true })).toBe("Сверяет ТЗ с исходными требованиями");
  });

  test("the phrase changes every 8 seconds and wraps", () => {
    expect(rotatingPhrase(7_999, "work")).toBe("Работает над задачей");
    expect(rotatingPhrase(8_000, "work")).toBe("Разбираюсь в деталях");
    expect(rotatingPhrase(7 * 8_000, "work")).toBe("Работает над задачей");
    expect(rotatingPhrase(16_000, "review")).toBe("Проверяю, всё ли учтено");
  });

  test("a run awaiting approval with a running tool reads the permission wait", () => {
    const input = statusOfRun({ activity: { state: "waiting_permission" } }, [tool("project_read_file", { status: "inProgress" })], 0);
    expect(statusText(input)).toBe("Ожидает вашего разрешения");
    expect(statusText(statusOfRun({ steering: [{ id: "1", text: "x", status: "pending" }] }, [], 0))).toBe("Учитывает уточнение задачи");
  });

  test("a run whose engine streams its model step reads what the stream delivers", () => {
    const cases: [string | undefined, string][] = [
      ["waiting_first", "Ждёт ответа модели"],
      ["reasoning", "Размышляет"],
      ["tool_call", "Формирует вызов инструмента"],
      ["answer", "Пишет ответ"],
      [undefined, "Работает над задачей"],
    ];
    for (const [modelState, text] of cases) {
      const run = { activity: { state: "running" }, execution: modelState ? { executor: "background-v1", modelState } : { executor: "background-v1" } };
      expect(statusText(statusOfRun(run, [], 0)), String(modelState)).toBe(text);
    }
    // A tool at work outranks the stream's state.
    const working = { activity: { state: "running" }, execution: { modelState: "answer" } };
    expect(statusText(statusOfRun(working, [tool("project_read_file", { status: "inProgress" })], 0))).toBe("Читает");
  });
});

describe("phase summaries", () => {
  test("contract", () => {
    const requirements = ["a".repeat(100), "b", "c", "d", "e", "f", "g"];
    expect(contractSummary({ mode: "diagnose", requirements, planRequired: true })).toEqual([
      "Режим: диагноз", "Требований: 7", `${"a".repeat(89)}…`, "b", "c", "d", "e", "…ещё 2", "План: нужен",
    ]);
    expect(contractSummary({ mode: "other" })).toEqual(["Режим: не указан", "Требований: 0", "План: не требуется"]);
  });

  test("review", () => {
    expect(reviewSummary({ fulfilled: 1, total: 2, verdict: "needs_work", missing: [{ text: "тесты", note: "не запущены" }] })).toEqual([
      "Выполнено 1 из 2", "Вывод: нужна ещё работа", "Не хватает:", "тесты — не запущены",
    ]);
  });
});

describe("file changes", () => {
  test.each([[1, "Изменён 1 файл"], [2, "Изменено 2 файла"], [5, "Изменено 5 файлов"], [11, "Изменено 11 файлов"], [21, "Изменён 21 файл"]])(
    "%i changed files",
    (n, text) => expect(changesHeading(n)).toBe(text),
  );

  test("an undo that restored part of its files resumes; a foreign shape is no checkpoint", () => {
    const base: FileCheckpoint = { version: 1, id: "c", state: "open", files: [], undo: { restored: 1, total: 3, conflicts: [] } };
    expect(undoInterrupted(base)).toBe(true);
    expect(undoInterrupted({ ...base, undo: { restored: 0, total: 3, conflicts: [] } })).toBe(false);
    expect(undoProgress(1, 3)).toBe("Восстановлено 1 из 3 файлов.");
    expect(checkpointOf({ ...base, version: 2 })).toBeNull();
    expect(checkpointOf(base)).toBe(base);
  });

  test("a file whose diff the engine recorded as the write's change preview shows the preview's text; any other value shows none", () => {
    const file = { path: "/p/a.md", projectPath: "a.md", isNew: true, added: 1, removed: 0, undoable: true };
    const recorded = {
      version: 1,
      id: "c",
      state: "open",
      files: [
        { ...file, diff: { path: "a.md", kind: "create", diff: "+ 1: a" } },
        { ...file, path: "/p/b.md", diff: 42 },
        { ...file, path: "/p/c.md", diff: "- 1: c" },
      ],
    };
    expect(checkpointOf(recorded)!.files.map((f) => f.diff)).toEqual(["+ 1: a", undefined, "- 1: c"]);
  });
});

describe("message context", () => {
  test("console captures count errors, else messages", () => {
    expect(consoleCount({ name: "Консоль", content: "[Ошибка] a\nok\n[Ошибка] b" })).toEqual({ label: "Ошибки", count: 2 });
    expect(consoleCount({ name: "Консоль: ошибок 7", content: "" })).toEqual({ label: "Ошибки", count: 7 });
    expect(consoleCount({ name: "Консоль", content: "a\nb" })).toEqual({ label: "Сообщения", count: 2 });
  });

  test("attachments become chips by kind", () => {
    const base = { size: 2048, sizeLabel: "", mimeType: "text/plain" };
    const chips = contextChips([
      { ...base, id: "1", name: "a.png", kind: "image", previewUrl: "data:x" },
      { ...base, id: "2", name: "notes.txt", kind: "context", content: "hi" },
      { ...base, id: "3", name: "r.pdf", kind: "file", originalPath: "attachments/x-r.pdf" },
    ]);
    expect(chips.map((c) => c.kind)).toEqual(["image", "text", "file"]);
    expect(chips[1]).toMatchObject({ size: "2.0 KB" });
    expect(chips[2]).toMatchObject({ path: "attachments/x-r.pdf" });
  });
});
