import { describe, expect, test } from "vitest";
import "./texts";
import { catalogueUpdatedText } from "./when";

describe("when the catalogue was updated", () => {
  // Local times: the calendar of this computer decides today and yesterday.
  const now = new Date(2026, 11, 18, 0, 20).getTime();
  test.each([
    ["earlier today", new Date(2026, 11, 18, 0, 5), "Каталог обновлён сегодня в 00:05", "Catalogue updated today at 00:05"],
    ["late yesterday, minutes ago", new Date(2026, 11, 17, 23, 59), "Каталог обновлён вчера в 23:59", "Catalogue updated yesterday at 23:59"],
    ["two days ago", new Date(2026, 11, 16, 9, 7), "Каталог обновлён 16 декабря в 09:07", "Catalogue updated on December 16 at 09:07"],
    ["a year before, on the same day", new Date(2025, 11, 18, 14, 30), "Каталог обновлён 18 декабря в 14:30", "Catalogue updated on December 18 at 14:30"],
  ])("%s", (_what, at, russian, english) => {
    expect(catalogueUpdatedText(at.getTime(), now, "ru")).toBe(russian);
    expect(catalogueUpdatedText(at.getTime(), now, "en")).toBe(english);
  });
});
