// The release rules: which running versions open the dialog and what mark
// they leave, the notification centre's update entries, and player times.
import { beforeEach, describe, expect, test } from "vitest";
import { STORAGE_KEYS } from "../storage/keys";
import { coverOf, dialogPoints, formatPlayerTime, normalizeVersion, RELEASES, updateEntries, type Release } from "./releases";
import { readSeenMark, releaseToShow, writeSeenMark } from "./seen-mark";

beforeEach(() => localStorage.clear());

describe("running version against the release list", () => {
  test.each([
    [" v0.0.16-beta", "0.0.16", "0.0.16@2026-10-21"],
    ["0.0.16+git", "0.0.16", "0.0.16@2026-10-21"],
    ["v0.0.15", "0.0.15", "0.0.15@2026-10-20"],
    ["0.0.17", "0.0.17", "0.0.17"],
  ])("%j is %s and leaves the mark %s", (raw, normalized, mark) => {
    expect(normalizeVersion(raw)).toBe(normalized);
    writeSeenMark(raw);
    expect(readSeenMark()).toBe(mark);
  });

  test("a version with a release opens once per mark; another stored mark opens it again", () => {
    expect(releaseToShow(" v0.0.16-beta")?.version).toBe("0.0.16");
    writeSeenMark(" v0.0.16-beta");
    expect(releaseToShow("0.0.16")).toBeNull();
    localStorage.setItem(STORAGE_KEYS.whatsNew, "0.0.16@2026-10-01");
    expect(releaseToShow("0.0.16")?.version).toBe("0.0.16");
  });

  test("a version without a release never opens and leaves its bare mark at once", () => {
    localStorage.setItem(STORAGE_KEYS.whatsNew, "0.0.15@2026-10-20");
    expect(releaseToShow("0.0.17")).toBeNull();
    expect(readSeenMark()).toBe("0.0.17");
    expect(releaseToShow("0.0.17")).toBeNull();
  });
});

describe("update entries of the notification centre", () => {
  test("0.0.16 lists its entry and the older one, newest first", () => {
    const entries = updateEntries("0.0.16", "ru");
    expect(entries.map((e) => [e.id, e.title, e.time])).toEqual([
      ["release:0.0.16", "Zendrik Desktop 0.0.16", "2026-10-21T12:00:00"],
      ["release:0.0.15", "Zendrik Desktop 0.0.15", "2026-10-20T12:00:00"],
    ]);
    expect(entries[0].video).toBeNull();
  });

  test.each([
    ["ru", "/release-videos/0.0.15/zendrik-desktop-promo-ru.webm", "Почта. Память. Агент не теряет прогресс. Удобное чтение. Исследования и проекты"],
    ["en", "/release-videos/0.0.15/zendrik-desktop-promo-en.webm", "Mail. Memory. The agent keeps its progress. Reading comfort. Research and projects"],
  ] as const)("0.0.15 in %s lists only its own entry, with that language's video", (language, src, body) => {
    const entries = updateEntries("0.0.15", language);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ id: "release:0.0.15", body, video: { src, poster: src.replace(".webm", ".jpg") } });
  });

  test("the body falls back to a highlight's text, then to the first change line; no release gives no entries", () => {
    const bare: Release = { version: "1.0.2", date: "2027-01-02", ru: ["Первая строка.", "Вторая."], en: ["First line.", "Second."] };
    const texts: Release = { ...bare, version: "1.0.1", highlights: { ru: [["", "Только текст"], ["Заголовок", "и текст"]] } };
    expect(updateEntries("1.0.1", "ru", [bare, texts]).map((e) => e.body)).toEqual(["Только текст. Заголовок"]);
    expect(updateEntries("1.0.1", "en", [bare, texts]).map((e) => e.body)).toEqual(["First line."]);
    expect(updateEntries("1.0.2", "ru", [bare, texts]).map((e) => e.body)).toEqual(["Первая строка.", "Только текст. Заголовок"]);
    expect(updateEntries("0.0.17", "ru")).toEqual([]);
  });

  test("at most twelve entries, from the running version onward", () => {
    const many: Release[] = Array.from({ length: 20 }, (_, i) => ({ ...RELEASES[1], version: `0.1.${20 - i}` }));
    const entries = updateEntries("0.1.18", "ru", many);
    expect(entries).toHaveLength(12);
    expect([entries[0].version, entries[11].version]).toEqual(["0.1.18", "0.1.7"]);
  });
});

describe("the dialog's cover and points", () => {
  const bare: Release = { version: "1.0.7", date: "2027-01-07", ru: ["1", "2", "3", "4", "5", "6"], en: ["a", "b", "c", "d", "e", "f"] };

  test("the release's own cover, else the last version number modulo six, with its tone", () => {
    expect(coverOf(RELEASES[0])).toEqual({ name: "code-current", tone: "light" });
    expect(coverOf(bare)).toEqual({ name: "field-notes", tone: "dark" });
    expect(coverOf({ ...bare, version: "1.0.10" })).toEqual({ name: "system-map", tone: "dark" });
  });

  test("the language's highlights, else up to five change lines", () => {
    expect(dialogPoints(RELEASES[1], "en").map(([title]) => title)).toEqual([
      "Mail",
      "Memory",
      "The agent keeps its progress",
      "Reading comfort",
      "Research and projects",
    ]);
    expect(dialogPoints(bare, "en")).toEqual([["a", ""], ["b", ""], ["c", ""], ["d", ""], ["e", ""]]);
  });
});

test.each([
  [0, "00:00"],
  [59, "00:59"],
  [61, "01:01"],
  [3600, "60:00"],
  [Number.NaN, "00:00"],
])("player time of %s s is %s", (seconds, shown) => {
  expect(formatPlayerTime(seconds)).toBe(shown);
});
