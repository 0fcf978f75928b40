// @vitest-environment node
// The row texts of "Интеграции → GitHub".
import { describe, expect, test } from "vitest";
import { accessText, ownerText, projectRow } from "./integrations";

describe("token check", () => {
  test.each([
    [null, "Ещё не проверялось"],
    [{ ok: true as const, login: "ada" }, "Вход выполнен: ada"],
    [{ ok: false as const, reason: "empty" }, "Токен не задан."],
    [{ ok: false as const, reason: "unauthorized" }, "Токен отклонён GitHub."],
    [{ ok: false as const, reason: "unreachable" }, "GitHub недоступен — проверьте сеть."],
    [{ ok: false as const, reason: "http-500" }, "GitHub ответил http-500"],
  ])("%j", (answer, text) => expect(ownerText(answer)).toBe(text));
});

describe("repository rights", () => {
  const repo = (push: boolean | null) => ({ ok: true as const, push, private: false, defaultBranch: "main" });
  test.each([
    [null, "Права не проверялись"],
    [repo(true), "Можно создавать ветки и PR"],
    [repo(false), "Только чтение"],
    [repo(null), "Доступен, права неизвестны"],
    [{ ok: false as const, reason: "not-found" }, "Не найден или нет доступа"],
    [{ ok: false as const, reason: "unreachable" }, "Проверить не удалось"],
  ])("%j", (answer, text) => expect(accessText(answer)).toBe(text));
});

describe("project rows", () => {
  const base = "https://api.github.com";
  test.each([
    [{ repository: true, remote: "git@github.com:o/r.git" }, { kind: "github", project: "P", slug: "o/r" }],
    [{ repository: true, remote: "https://gitlab.com/o/r.git" }, { kind: "other", project: "P", reason: "Репозиторий есть, но его удалённая ветка не на GitHub." }],
    [{ repository: true, remote: null }, { kind: "other", project: "P", reason: "Репозиторий есть, но удалённая ветка не настроена." }],
    [{ repository: false }, { kind: "other", project: "P", reason: "Рабочая папка не является репозиторием git." }],
    [null, { kind: "other", project: "P", reason: "Папку не удалось прочитать — возможно, она перемещена." }],
  ])("%j", (status, row) => expect(projectRow("P", status, base)).toEqual(row));
});
