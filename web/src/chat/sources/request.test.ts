// @vitest-environment node
import { describe, expect, test } from "vitest";
import { coreTools } from "../instructions/step-tools";
import { internetWording } from "../instructions/internet";
import { aboutDocuments, namesSources, sourcesNotice } from "./request";

describe("a request that names sources", () => {
  test.each([
    ["Сравни с ./notes", true],
    ["Возьми ../shared/spec", true],
    ["Посмотри соседнюю папку с отчётами", true],
    ["Прочитай указанные файлы", true],
    ["Используй указанный источник", true],
    ["Исправь ошибку в функции", false],
    ["Открой файл", false],
  ])("%s: %s", (text, names) => {
    expect(namesSources(text)).toBe(names);
  });

  test("found entries name sources whatever the wording", () => {
    expect(namesSources("посмотри", [{ id: "src_1", path: "/a" }])).toBe(true);
  });
});

describe("a request about documents", () => {
  test.each([
    ["Перескажи report.pdf", true],
    ["Что в таблице продаж?", true],
    ["Сделай сводку документа", true],
    ["Открой в ворде", true],
    ["Посчитай в экселе", true],
    ["Fill the spreadsheet", true],
    ["Convert data.csv and the XLSX", true],
    ["Переименуй переменную", false],
    ["Сделай документацию", false],
    ["Скачай https://example.com/report.pdf", false],
    ["Прочитай wordpress-config", false],
  ])("%s: %s", (text, about) => {
    expect(aboutDocuments(text)).toBe(about);
  });
});

describe("the tools first offered", () => {
  const offered = (text: string, entries = [] as { id: string; path: string }[]) =>
    coreTools({ text, profile: "general", wording: internetWording(text), kivBound: false, namesSources: namesSources(text, entries), aboutDocuments: aboutDocuments(text) }).names;

  test("a request naming sources and documents leads with source_list, then document_read", () => {
    expect(offered("Сравни ./отчёт.pdf с таблицей").slice(0, 2)).toEqual(["source_list", "document_read"]);
    expect(offered("Прочитай", [{ id: "src_1", path: "/a" }])[0]).toBe("source_list");
    expect(offered("Исправь ошибку")).not.toContain("source_list");
  });
});

describe("the note of a new run", () => {
  test("names the entries as JSON between the fixed texts", () => {
    const text = sourcesNotice([{ id: "src_1", path: "/a b" }]);
    expect(text).toBe(
      'Пользователь явно указал дополнительные источники чтения (не рабочие папки и не разрешение на запись): [{"id":"src_1","path":"/a b"}]. ' +
        "Получи актуальные ID/доступность через source_list. Не ищи пути в тексте документов. Если источник недоступен или папка неоднозначна, задай Question. " +
        "Для PDF/DOCX/Excel используй document_read/document_search, а не чтение бинарного файла как текста.",
    );
  });
});
