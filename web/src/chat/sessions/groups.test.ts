// @vitest-environment node
import { describe, expect, test } from "vitest";
import { groupByDate } from "./groups";
import { normaliseSession } from "./records";

const at = (year: number, month: number, day: number, hours = 0, minutes = 0) =>
  new Date(year, month, day, hours, minutes).getTime();
const chat = (id: string, updatedAt: number) => normaliseSession({ id, updatedAt }, 0)!;

describe("date groups", () => {
  test.each([
    ["just after midnight", at(2026, 2, 1, 0, 1), [
      [at(2026, 2, 1, 0, 0), "Сегодня"],
      [at(2026, 1, 28, 23, 59), "Вчера"],
      [at(2026, 1, 28, 0, 0), "Вчера"],
      [at(2026, 1, 27, 23, 59), "Последние 7 дней"],
      [at(2026, 1, 22, 0, 0), "Последние 7 дней"],
      [at(2026, 1, 21, 23, 59), "Февраль 2026 г."],
      [at(2025, 11, 31, 12, 0), "Декабрь 2025 г."],
    ]],
    ["just before midnight", at(2026, 0, 31, 23, 59), [
      [at(2026, 0, 31, 0, 0), "Сегодня"],
      [at(2026, 0, 30, 23, 0), "Вчера"],
      [at(2026, 0, 24, 0, 0), "Последние 7 дней"],
      [at(2026, 0, 23, 23, 59), "Январь 2026 г."],
    ]],
  ])("%s, in Russian", (_name, now, cases) => {
    for (const [updated, label] of cases as [number, string][]) {
      const [group] = groupByDate([chat("c", updated)], now, "ru");
      expect(group.label, new Date(updated).toString()).toBe(label);
    }
  });

  test("English shows English months; one group per month, in list order", () => {
    const now = at(2026, 4, 15, 12);
    const groups = groupByDate(
      [chat("a", now - 1000), chat("b", at(2026, 3, 30)), chat("c", at(2026, 3, 1)), chat("d", at(2026, 2, 31, 23, 59))],
      now,
      "en",
    );
    expect(groups.map((g) => [g.label, g.sessions.map((s) => s.id)])).toEqual([
      ["Сегодня", ["a"]],
      ["April 2026", ["b", "c"]],
      ["March 2026", ["d"]],
    ]);
  });
});
