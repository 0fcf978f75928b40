import { afterEach, describe, expect, test } from "vitest";
import { resetSettingsCache, updateSettings } from "../../settings/store";
import { chatRecall } from "../chat-view/context";
import { ARCHIVE_HEADING, RECALL_HEADER, hitLine, recallFor, recallKeywords, type MemoryHit, type RecallSetup } from "./recall";

afterEach(() => {
  localStorage.clear();
  resetSettingsCache();
});

const NOON = Date.UTC(2026, 2, 5, 12);
const DAY = new Date(NOON).toLocaleDateString("ru-RU");
const hit = (ref: string, fields: Partial<MemoryHit> = {}): MemoryHit => ({
  ref,
  kind: "chat",
  sourceId: "c2",
  role: "user",
  createdAt: NOON,
  title: "индекс",
  snippet: "про «отчёт» и «сборку»",
  ...fields,
});
const TEXT = "Собери отчёт по сборке проекта";

function setup(answer: unknown, fields: Partial<RecallSetup> = {}) {
  const asked: unknown[] = [];
  const recall: RecallSetup = {
    account: "acc",
    chatId: "c1",
    searchOn: () => true,
    listedChats: () => new Map([["c2", "Сборка"], ["c3", "Отчёты"]]),
    historyBudget: () => 100_000,
    search: async (args) => {
      asked.push(args);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    ...fields,
  };
  return { recall, asked };
}

describe("the keywords of a message", () => {
  test.each([
    ["word forms of one word count once, function words and short words not at all", "Как мне найти отчёт и отчёты, а ещё отчёта?", ["найт", "отчет"]],
    ["English words are stemmed too", "the builds and the building of it", ["build"]],
    ["a text without keywords", "да, это так и есть", []],
  ])("%s", (_name, text, keywords) => {
    expect(recallKeywords(text)).toEqual(keywords);
  });
});

describe("the recall of a new task", () => {
  test("the search is asked for the user's text, leaving out the open chat, and its best hits are one block", async () => {
    const hits = [
      hit("chat:c2#4"),
      hit("chat:gone#1", { sourceId: "gone" }),
      hit("note:n1", { kind: "note", sourceId: "n1", title: "План", role: null, snippet: "без отметок" }),
      hit("chat:c3#2", { sourceId: "c3", role: "assistant", snippet: "только «отчёт»" }),
      hit("draw:d1", { kind: "draw", sourceId: "d1", title: "Схема", role: null, createdAt: null }),
      hit("chat:c3#9", { sourceId: "c3", role: "compaction", title: null }),
      hit("chat:c2#7"),
    ];
    const { recall, asked } = setup(hits);
    const block = await recallFor(recall, TEXT);
    expect(asked).toEqual([{ account: "acc", query: TEXT, kinds: null, exclude: "c1", limit: 8 }]);
    expect(block).toBe(
      [
        RECALL_HEADER,
        ARCHIVE_HEADING,
        `[chat:c2#4] чат «Сборка», ${DAY}, пользователь: про «отчёт» и «сборку»`,
        `[note:n1] заметка «План», ${DAY}: без отметок`,
        "[draw:d1] доска «Схема»: про «отчёт» и «сборку»",
        `[chat:c3#9] чат «Отчёты», ${DAY}, сводка: про «отчёт» и «сборку»`,
      ].join("\n"),
    );
  });

  test.each<[string, string, unknown, Partial<RecallSetup>]>([
    ["a text of 11 characters", "отчёт сбора", [hit("chat:c2#4")], {}],
    ["a text without keywords", "да, это всё так и есть", [hit("chat:c2#4")], {}],
    ["searching past chats switched off", TEXT, [hit("chat:c2#4")], { searchOn: () => false }],
    ["a host without the memory search", TEXT, [hit("chat:c2#4")], { search: null }],
    ["a failed search", TEXT, new Error("database is locked"), {}],
    ["an answer that is no list", TEXT, { hits: [] }, {}],
    ["no hit that passes", TEXT, [hit("chat:gone#1", { sourceId: "gone" })], {}],
    ["a budget too small for one hit line", TEXT, [hit("chat:c2#4")], { historyBudget: () => 2_300 }],
  ])("%s recalls nothing and the turn goes on", async (_name, text, answer, fields) => {
    const { recall } = setup(answer, fields);
    await expect(recallFor(recall, text)).resolves.toBeNull();
  });

  test("the block keeps whole lines within 15 % of the history budget, and never more than 2,800 characters", async () => {
    const long = (ref: string) => hit(ref, { snippet: `«отчёт» «сборка» ${"x".repeat(300)}` });
    const hits = ["chat:c2#1", "chat:c2#2", "chat:c2#3", "chat:c2#4"].map(long);
    const small = await recallFor(setup(hits, { historyBudget: () => 7_400 + TEXT.length }).recall, TEXT);
    expect(small!.length).toBeLessThanOrEqual(1_110);
    expect(small!.split("\n")).toHaveLength(4);
    const huge = hits.map((h) => ({ ...h, snippet: `«отчёт» «сборка» ${"y".repeat(1_000)}` }));
    const big = await recallFor(setup(huge, { historyBudget: () => 1_000_000 }).recall, TEXT);
    expect(big!.length).toBeLessThanOrEqual(2_800);
    expect(big!.split("\n")).toHaveLength(4);
  });

  test("a hit line names a chat without a title", () => {
    expect(hitLine(hit("chat:c9#1", { title: " ", role: "assistant", createdAt: null, snippet: "a\n  b" }))).toBe("[chat:c9#1] чат «без названия», ассистент: a b");
  });
});

describe("the chat's recall hook", () => {
  test("it searches through the bridge only when the settings allow it and the command is there", async () => {
    const calls: [string, object][] = [];
    const invoke = async (command: string, args: object) => {
      calls.push([command, args]);
      return [hit("note:n1", { kind: "note", sourceId: "n1" })];
    };
    const hook = chatRecall("acc", "c1", () => 100_000, invoke, () => true);
    await expect(hook(TEXT, new AbortController().signal)).resolves.toBeNull();
    expect(calls).toEqual([]);
    updateSettings("memory.searchChats", true);
    await expect(hook(TEXT, new AbortController().signal)).resolves.toContain("[note:n1] заметка «индекс»");
    expect(calls).toEqual([["memory_search", { account: "acc", query: TEXT, kinds: null, exclude: "c1", limit: 8 }]]);
    const absent = chatRecall("acc", "c1", () => 100_000, invoke, () => false);
    await expect(absent(TEXT, new AbortController().signal)).resolves.toBeNull();
    expect(calls).toHaveLength(1);
  });
});
