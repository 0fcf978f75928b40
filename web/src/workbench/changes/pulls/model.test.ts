// @vitest-environment node
// The repository panel's texts: the watch line, the composer draft and the
// reason nothing is offered, first reason first.
import { describe, expect, test } from "vitest";
import { discussDraft, offerNote, statusParts, watchLine, type OfferInputs, type RepoStatus, type WatchSummary } from "./model";

const summary = (checks: Partial<WatchSummary["checks"]>, reviews: Partial<WatchSummary["reviews"]> = {}, comments = 0): WatchSummary => ({
  checks: { total: 0, failed: 0, running: 0, failedNames: [], ...checks },
  reviews: { changesRequested: 0, approvals: 0, ...reviews },
  comments,
});

describe("watch line", () => {
  test.each([
    [summary({ total: 3, failed: 1, running: 1 }, { approvals: 2 }, 4), "упало проверок: 1 из 3 · одобрений: 2 · комментариев: 4"],
    [summary({ total: 3, running: 2 }, { changesRequested: 1, approvals: 1 }), "проверки идут: 2 · запрошены изменения: 1"],
    [summary({ total: 3 }), "проверки пройдены · одобрений: 0"],
    [summary({}), "проверок нет · одобрений: 0"],
  ])("%#", (w, line) => expect(watchLine(w)).toBe(line));
});

test("the composer draft names the pull request, the failed checks and the requested changes", () => {
  expect(discussDraft("o/r", 7, "feature", summary({ total: 3, failed: 2, failedNames: ["lint", "e2e"] }, { changesRequested: 1 }))).toBe(
    "В pull request o/r#7 (feature) есть проблемы:\nупавшие проверки: lint, e2e\nревьюеры запросили изменения: 1\n\nРазберись, в чём причина, и предложи исправление.",
  );
  expect(discussDraft("o/r", 7, "feature", summary({}, { changesRequested: 2 }))).toBe(
    "В pull request o/r#7 (feature) есть проблемы:\nревьюеры запросили изменения: 2\n\nРазберись, в чём причина, и предложи исправление.",
  );
});

describe("offer note", () => {
  const ready: OfferInputs = { enabled: true, slug: "o/r", token: true, repositoryRead: true, branch: "feature", defaultBranch: "main", upstream: true };
  test.each([
    ["everything off at once", { enabled: false, slug: null, token: false, repositoryRead: false, upstream: false }, "Подготовка pull request-ов выключена в настройках."],
    ["another forge, no token", { slug: null, token: false }, "Репозиторий не на GitHub."],
    ["no token, no repository", { token: false, repositoryRead: false }, "Токен GitHub не задан."],
    ["repository not readable on the main branch", { repositoryRead: false, branch: "main" }, "Нет доступа к репозиторию с этим токеном."],
    ["main branch, not pushed", { branch: "main", upstream: false }, "Это основная ветка — переключитесь на рабочую."],
    ["not pushed", { upstream: false }, "Ветка ещё не отправлена на GitHub."],
    ["detached head", { branch: "" }, "Ветка ещё не отправлена на GitHub."],
    ["ready", {}, null],
  ])("%s", (_name, change, note) => expect(offerNote({ ...ready, ...change })).toBe(note));
});

test("the status line counts ahead, behind and uncommitted files, then the slug", () => {
  const status: RepoStatus = { repository: true, branch: "f", detached: false, ahead: 2, behind: 0, changed: 1, untracked: 2, upstream: true, remote: null };
  expect(statusParts(status, "o/r")).toEqual(["↑2", "не зафиксировано файлов: 3 · o/r"]);
  expect(statusParts({ ...status, ahead: 0, behind: 1, changed: 0, untracked: 0 }, null)).toEqual(["↓1", "рабочая копия чиста"]);
});
