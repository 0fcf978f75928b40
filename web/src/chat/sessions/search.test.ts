// @vitest-environment node
import { describe, expect, test } from "vitest";
import { normaliseSession, type ChatSession } from "./records";
import { searchIndex, searchTitles } from "./search";

// 5,000 chats, newest first; every 7th is in the trash.
const WORDS = ["Сборка", "ОТЧЁТ", "релиз", "Дизайн"];
const chats: ChatSession[] = Array.from({ length: 5000 }, (_, i) => ({
  ...normaliseSession({ id: `chat-${i}-c${i}`, title: `Чат ${i} ${WORDS[i % 4]}`, updatedAt: 5000 - i }, 0)!,
  trashed: i % 7 === 0,
}));
const index = searchIndex(chats);
const ids = (found: readonly ChatSession[]) => found.map((s) => s.id);

describe("chat search over many chats", () => {
  test.each([
    // [query as the field passes it (trimmed, lower case), how many, the first ids]
    ["отчёт", 1072, ["chat-1-c1", "chat-5-c5", "chat-9-c9"]],
    ["сборка", 1071, ["chat-4-c4", "chat-8-c8", "chat-12-c12"]],
    ["чат 50000", 0, []],
    ["чат 4999", 1, ["chat-4999-c4999"]],
    ["чат 49", 93, ["chat-491-c491", "chat-492-c492", "chat-493-c493"]],
    // No folding of ё to е: the title says "ОТЧЁТ".
    ["отчет", 0, []],
    ["report", 0, []],
  ])("%j finds %i chats", (query, count, first) => {
    const found = searchTitles(index, query);
    expect(found).toHaveLength(count);
    expect(ids(found.slice(0, 3))).toEqual(first);
    expect(found.every((s) => !s.trashed)).toBe(true);
  });

  test("results keep the list's order and an empty query finds nothing", () => {
    const found = searchTitles(index, "дизайн");
    expect(ids(found)).toEqual(ids(chats.filter((s, i) => i % 4 === 3 && !s.trashed)));
    expect(searchTitles(index, "")).toEqual([]);
  });

  test("the index follows the chats it was built from", () => {
    const renamed = chats.map((s) => (s.id === "chat-3-c3" ? { ...s, title: "Новый ОТЧЁТ" } : s));
    expect(ids(searchTitles(searchIndex(renamed), "новый отчёт"))).toEqual(["chat-3-c3"]);
    expect(ids(searchTitles(index, "новый отчёт"))).toEqual([]);
  });
});
