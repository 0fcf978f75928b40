// @vitest-environment node
import { describe, expect, test } from "vitest";
import { presetBudget } from "../execution-budget";
import { raisedBudget } from "./budget";
import { costLine, costText, detailsOf, effectOutcomeOf, executionOf, jobsOf, outputPageOf, poolText, storageOf } from "./figures";
import { lineState, lineText } from "./line";

const MIB = 1024 * 1024;
// Russian digit groups are joined by a no-break space.
const nb = (text: string) => text.replace(/(?<=\d) (?=\d{3}\b)/g, "\u00a0");

describe("a cost in roubles", () => {
  test.each([
    [0, "0.00 ₽"],
    [12.5, "12.50 ₽"],
    [0.12345678, "0.12345678 ₽"],
    [0.123456789, "0.12345679 ₽"],
    [0.00000001, "0.00000001 ₽"],
    [0.000000004, "< 0.00000001 ₽"],
    [1234567.1, nb("1 234 567.10 ₽")],
  ])("%s shows as %s", (rub, text) => expect(costText(rub)).toBe(text));

  test("a cost reported for only some requests shows as the counted part", () => {
    const record = (costRequests: number) => executionOf({ requests: { work: 3 }, usage: { costRub: 0.5, costRequests } });
    expect(costLine(record(3))).toBe("0.50 ₽");
    expect(costLine(record(2))).toBe("Учтено: 0.50 ₽");
    expect(costLine(executionOf({ requests: { work: 3 }, usage: { inputTokens: 5 } }))).toBeNull();
  });
});

describe("result store figures", () => {
  test.each([
    ["bytes rounded up to whole MiB, with blocks", { usedBytes: MIB + 1, limitBytes: 256 * MIB, usedBlocks: 12, limitBlocks: 4096 }, nb("2 / 256 MiB · 12 / 4 096 блоков")],
    ["an empty store", { usedBytes: 0, limitBytes: 64 * MIB, usedBlocks: 0, limitBlocks: 1024 }, nb("0 / 64 MiB · 0 / 1 024 блоков")],
    ["without block counts", { usedBytes: 1, limitBytes: 2048 * MIB }, nb("1 / 2 048 MiB")],
  ])("%s", (_name, primary, text) => expect(poolText(storageOf({ primary })!.primary!)).toBe(text));

  test("an answer without usable figures gives none, a malformed pool is left out", () => {
    expect(storageOf({})).toBeNull();
    expect(storageOf({ primary: { usedBytes: -1, limitBytes: 5 } })).toBeNull();
    const figures = storageOf({ storage: { primary: { usedBytes: 1, limitBytes: 2 }, archive: { usedBytes: "x" }, reservedBytes: 3 * MIB } });
    expect(figures).toMatchObject({ archive: null, reservedBytes: 3 * MIB });
  });
});

describe("background jobs", () => {
  test.each([
    ["running", "Работает", true],
    ["starting", "Запускается", true],
    ["succeeded", "Завершён", false],
    ["cancelled", "Остановлен", false],
    ["failed", "Ошибка", false],
    ["timed_out", "Достигнут срок", false],
    ["output_limit", "Достигнут предел вывода", false],
    ["outcome_unknown", "Требуется проверка", false],
  ])("the state %s reads %s", (state, label, active) => {
    expect(jobsOf({ jobs: [{ jobId: "j", command: "sleep 1", state }] })!.jobs[0]).toMatchObject({ label, active });
  });

  test("only a server seen ready shows its address; jobs without an id and a partial quota are dropped", () => {
    const list = jobsOf({
      jobs: [
        { jobId: "a", state: "running", mode: "server", ready: true, url: "http://127.0.0.1:5173/" },
        { jobId: "b", state: "running", mode: "server", ready: false, url: "http://127.0.0.1:5174/" },
        { state: "running" },
      ],
      quota: { records: 3, limit: 256 },
    })!;
    expect(list.jobs.map((j) => [j.jobId, j.readyUrl])).toEqual([["a", "http://127.0.0.1:5173/"], ["b", null]]);
    expect(list.quota).toBeNull();
    expect(jobsOf({ jobs: "none" })).toBeNull();
  });

  test("an output page goes on from its next offset only while more remains", () => {
    expect(outputPageOf({ text: "abc", nextOffset: 3, hasMore: true })).toEqual({ text: "abc", more: 3 });
    expect(outputPageOf({ text: "", nextOffset: 3, hasMore: false })).toEqual({ text: "", more: null });
    expect(outputPageOf({ nextOffset: 3 })).toBeNull();
  });
});

test.each([
  [{ outcome: "applied" }, "changed"],
  [{ reconciliation: { status: "not_applied" } }, "absent"],
  [{ outcome: "unknown" }, "unknown"],
  [{ outcome: "toString" }, "unknown"],
  [null, "unknown"],
])("a reconciliation answer %j decides %s", (answer, outcome) => expect(effectOutcomeOf(answer)).toBe(outcome));

describe("the line's state", () => {
  test.each([
    ["an action of unknown outcome", { state: "blocked", unknownEffect: { label: "project_write_file", operationId: "op-1" } }, "Неизвестно, выполнилось ли последнее действие: project_write_file"],
    ["a pause on its way", { state: "stopping" }, "Останавливаем работу"],
    ["the shared daily limit", { state: "paused", interruption: { reason: "shared_budget_reached" } }, "Достигнут общий дневной предел этого подключения. Продолжение доступно после смены дня по UTC."],
    ["the time limit", { state: "paused", interruption: { reason: "budget", limit: "activeMs" } }, "Достигнут выбранный лимит времени."],
    ["the token reserve", { state: "paused", interruption: { reason: "budget", limit: "totalTokens" } }, "Недостаточно резерва токенов."],
    ["the spend limit", { state: "paused", interruption: { reason: "budget", limit: "spendRub" } }, "Достигнут порог расходов."],
    ["the request limit", { state: "paused", interruption: { reason: "budget", limit: "modelRequests" } }, "Достигнут выбранный лимит запросов."],
    ["a limit of a name it does not know", { state: "paused", interruption: { reason: "budget", limit: "toString" } }, "Достигнут лимит задачи. Чтобы продолжить, поднимите лимит."],
    ["a pause for a full result store", { state: "paused", interruption: { reason: "result_storage" } }, "Остановлено: заполнено хранилище результатов"],
    ["a pause of a reason it does not know", { state: "paused", interruption: { reason: "constructor" } }, "Остановлено: constructor"],
    ["a pause by the user", { state: "paused", interruption: { reason: "paused" } }, "Остановлено: по вашему запросу"],
    ["a pause after a check found the change", { state: "paused", interruption: { reason: "reconciled", outcome: "changed" } }, "Изменение подтверждено. Можно продолжить сохранённую задачу."],
    ["a pause after a check found no change", { state: "paused", interruption: { reason: "reconciled", outcome: "absent" } }, "Отсутствие изменения подтверждено. Можно продолжить сохранённую задачу."],
    ["a pause after a check that names no outcome", { state: "paused", interruption: { reason: "reconciled", outcome: "toString" } }, "Остановлено: результат действия проверен"],
    ["a pause with the engine's message", { state: "paused", interruption: { reason: "model_unavailable" }, interruptionMessage: "Модель выгружена." }, "Остановлено: Модель выгружена."],
  ])("%s", (_name, run, text) => expect(lineText(lineState(run)!)).toBe(text));

  test("limit buttons only for a paused run; nothing to say for a finished one", () => {
    expect(lineState({ state: "budget_exhausted", interruption: { reason: "budget", limit: "activeMs" } })).toEqual({ kind: "limit", limit: "time", paused: false });
    expect(lineState({ state: "completed" })).toBeNull();
    expect(lineState({ state: "blocked", unknownEffect: { label: "x", operationId: "" } })).toBeNull();
  });
});

describe("continuing at a reached limit", () => {
  const base = presetBudget("normal-v2");
  test.each([
    ["time", { activeMs: 2 * base.activeMs }],
    ["requests", { modelRequests: 128 }],
    ["tokens", { totalTokens: 8_000_000 }],
  ] as const)("the %s limit is given as much again", (limit, raised) => {
    expect(raisedBudget(base, limit, false)).toMatchObject({ ...raised, profile: "custom-v1" });
  });

  test("a limit that cannot grow so is left to the dialog", () => {
    expect(raisedBudget(base, null, false)).toBeNull();
    expect(raisedBudget(base, "cost", false)).toBeNull();
    expect(raisedBudget({ ...base, modelRequests: 1_000_000 }, "requests", false)).toBeNull();
    expect(raisedBudget({ ...base, modelRequests: 700_000 }, "requests", false)).toMatchObject({ modelRequests: 1_000_000 });
  });
});

describe("the run's details", () => {
  const budget = { ...presetBudget("normal-v2"), spendRub: 50 };
  const record = {
    requests: { contract: 1, work: 10, review: 1 },
    activeMs: 125_000,
    modelMs: 61_000,
    firstResponseMs: 850,
    attempts: 12,
    reservedTokens: 20_000,
    usage: { inputTokens: 123_456, outputTokens: 2_000, cachedInputTokens: null, cacheWriteTokens: 0, reasoningTokens: 512, costRub: 1.5, reportedRequests: 10, costRequests: 4 },
    modelState: "reasoning",
  };

  test("every row and note of a running run with partial usage and a spend limit", () => {
    const { rows, notes } = detailsOf(executionOf(record)!, budget, true);
    expect(rows).toEqual([
      ["Запросы к модели", "12 / 64"],
      ["Определение задачи / работа / проверка", "1 / 10 / 1"],
      ["Время работы", "2 мин 5 с / 1 ч"],
      ["Ожидание и получение ответов модели", "1 мин 1 с"],
      ["Первый ответ на последний запрос", "850 мс"],
      ["Входные токены, сообщённые провайдером", nb("123 456")],
      ["Выходные токены, сообщённые провайдером", nb("2 000")],
      ["Резерв токенов до сверки", nb("20 000")],
      ["Токены записи в кеш", "0"],
      ["Токены рассуждений", "512"],
      ["Известная часть стоимости", "1.50 ₽"],
      ["Лимит расходов", "50.00 ₽"],
      ["Состояние модели", "Модель передаёт рассуждения"],
    ]);
    expect(notes).toEqual([
      "Показаны только токены, сообщённые провайдером; это не стоимость задачи и не размер контекста.",
      "Провайдер сообщил расход не для всех запросов. Неизвестный расход не считается нулевым.",
      "Стоимость сообщена для части запросов: 4 / 12. Полная стоимость пока неизвестна.",
      "Порог проверяется до следующего HTTP. Неполные данные и стоимость текущего запроса не гарантируют жёсткий предел расходов у провайдера.",
    ]);
  });

  test.each([
    ["auxiliary requests count with the reserve", { requests: { work: 3, auxiliary: 2 } }, ["Учтено обращений с резервом", "5"]],
    ["old records without retries give a lower bound", { requests: { work: 3, retriesRecorded: false } }, ["Запросы к модели", "не менее 3"]],
    ["no first answer yet", { activeMs: 0, firstResponseMs: null }, ["Первый ответ на последний запрос", "Ещё не получен"]],
    ["the whole cost known", { requests: { work: 2 }, usage: { costRub: 0.25, costRequests: 2 } }, ["Стоимость по данным провайдера", "0.25 ₽"]],
  ])("%s", (_name, value, row) => {
    expect(detailsOf(executionOf(value)!, null, false).rows).toContainEqual(row);
  });

  test("a finished run shows no model state, a record of no known figure no details", () => {
    expect(detailsOf(executionOf(record)!, null, false).rows.map(([label]) => label)).not.toContain("Состояние модели");
    expect(executionOf({ executor: "background-v1" })).toBeNull();
    expect(executionOf({ requests: { work: -1 }, activeMs: "long" })).toBeNull();
  });
});
