// @vitest-environment node
import { describe, expect, test } from "vitest";
import { rowOf } from "../../activity/rows";
import type { ExecItem } from "../../activity/types";
import { projectSnapshot } from "../../kernel/projection";
import type { RunSnapshot } from "../../kernel/snapshot";
import { activityItems } from "../../markup/read";
import { toolActivity } from "./activity";
import { receiptSummary, resultTextOf } from "./summary";

const QUOTE = "The release ships on the first of March.";
const HASH = "c".repeat(64);
const SOURCE = { id: "source-1", url: "https://example.com/notes", sha256: HASH, title: "Notes", capturedAt: "2026-12-15T10:00:00Z", truncated: false, httpStatus: 200 };

function research(claims: number): Record<string, unknown> {
  return {
    version: 1,
    kind: "web_research",
    citationIntegrity: "verified",
    claimEntailment: "not_assessed",
    summary: "Выпуск в марте.",
    claims: Array.from({ length: claims }, (_, i) => ({
      text: `Claim ${i + 1}`,
      citations: [{ sourceId: "source-1", url: SOURCE.url, sha256: HASH, quote: QUOTE, offset: 0 }],
    })),
    sources: claims > 0 ? [SOURCE] : [],
    limitations: ["Прочитана одна страница.", "Дата не подтверждена вторым источником."],
    pagesRead: 1,
    webCalls: 2,
    status: claims > 0 ? "evidence_found" : "insufficient_evidence",
  };
}

const UNCITED = JSON.stringify({ ...research(0), sources: [SOURCE] });
const ok = (data: unknown, extra: object = {}) => ({ status: "succeeded", data, ...extra });

describe("receipt summaries", () => {
  test.each<[string, string, Record<string, unknown>, object, string | undefined]>([
    ["research with claims", "web_research", { goal: "релиз" }, ok(JSON.stringify(research(2))), "Получена выжимка: 2 утверждений, источников с цитатами: 1. Смысл цитат требует проверки."],
    ["research without claims", "web_research", {}, ok(research(0)), "Подтверждаемых утверждений не получено; исследование вернуло ограничения."],
    ["research whose only source is uncited", "web_research", {}, ok(UNCITED), undefined],
    ["a project file read", "project_read_file", { path: "src/a.ts" }, ok("export {}"), "Получен текст из src/a.ts."],
    ["a path with control characters and blanks", "source_read", { path: "  a\tb\n.md " }, ok(JSON.stringify({ text: "x" })), "Получен текст из a b .md."],
    ["a long path, cut to 160 characters", "project_read_file", { path: "п".repeat(200) }, ok("x"), `Получен текст из ${"п".repeat(160)}.`],
    ["a document read without a path", "document_read", { sourceId: "src_1" }, ok("Текст документа"), "Получен текст источника."],
    ["a source read whose text member is blank", "source_read", { path: "a.md" }, ok(JSON.stringify({ sourceRead: {}, text: " " })), undefined],
    ["an empty file", "project_read_file", { path: "a.md" }, ok(""), undefined],
    ["a read whose text was stored", "project_read_file", { path: "a.md" }, ok("x", { dataReference: { version: 1 } }), undefined],
    ["a failed read", "project_read_file", { path: "a.md" }, { status: "failed", error: { code: "x", message: "нет" } }, undefined],
    ["KIV without plans", "kiv_plan_read", {}, ok(JSON.stringify({ plans: [] })), "В этом проекте пока нет сохранённого ТЗ в KIV."],
    ["KIV with plans", "kiv_plan_read", {}, ok(JSON.stringify({ plans: [{ planId: "plan_1" }] })), undefined],
    ["a proposed plan", "kiv_plan_propose", {}, ok(JSON.stringify({ planId: "plan_1", revisionId: "planrev_1" })), "ТЗ сохранено в KIV. Проверка содержания ещё не завершена."],
    ["a patched plan", "kiv_plan_patch", {}, ok(JSON.stringify({ revision: { planId: "plan_1", revisionId: "planrev_2" } })), "Исправления ТЗ сохранены в новой версии KIV. Проверка содержания ещё не завершена."],
    ["a plan with an over-long revision id", "kiv_plan_patch", {}, ok(JSON.stringify({ planId: "plan_1", revisionId: "r".repeat(161) })), undefined],
    ["an opened plan", "kiv_open", {}, ok(JSON.stringify({ opened: true })), "Сохранённая версия ТЗ открыта рядом с чатом."],
    ["a plan not opened", "kiv_open", {}, ok(JSON.stringify({ opened: false })), undefined],
    ["another tool", "web_search", { query: "x" }, ok("результаты"), undefined],
  ])("%s", (_name, tool, args, receipt, summary) => {
    expect(receiptSummary(tool, args, receipt)).toBe(summary);
  });

  test("source and document results show their text member; other results their data", () => {
    expect(resultTextOf("source_read", JSON.stringify({ sourceRead: { path: "/a" }, text: "строки файла" }))).toBe("строки файла");
    expect(resultTextOf("document_read", "просто текст")).toBe("просто текст");
    expect(resultTextOf("notes_read", JSON.stringify({ text: "t" }))).toBe('{"text":"t"}');
  });

  test("the executor's activity item carries the summary and the source's text", () => {
    const work = { workId: "w", executorId: "e", runId: "r", operationId: "op", chatId: "c", toolName: "source_read", arguments: { sourceId: "src_1", path: "notes.md" } };
    const shown = toolActivity(work, { status: "succeeded", data: JSON.stringify({ sourceRead: {}, text: "заметки" }) });
    expect(shown).toMatchObject({ summary: "Получен текст из notes.md.", output: "заметки" });
  });
});

function researchSnapshot(data: string): RunSnapshot {
  return {
    id: "run-1",
    chatId: "chat",
    scope: { accountId: "acc", workspaceId: "desktop" },
    state: "completed",
    revision: 1,
    turns: [
      {
        index: 0,
        steps: [
          { kind: "model", content: "", toolCalls: [{ id: "c1", name: "web_research", arguments: '{"goal":"дата релиза"}' }] },
          { kind: "tool", callId: "c1", receipt: { status: "succeeded", data } },
        ],
      },
    ],
  };
}

const researchRow = (data: string) => rowOf(activityItems(projectSnapshot(researchSnapshot(data)).content)[0] as ExecItem, false);

describe("research rows", () => {
  test("an accepted result shows its summary and limitations", () => {
    const row = researchRow(JSON.stringify(research(1)));
    expect(row).toMatchObject({ label: "Исследовал тему", entity: "«дата релиза»" });
    expect(row.sections).toEqual([
      { title: "Выжимка", body: "Выпуск в марте." },
      { title: "Ограничения", body: "Прочитана одна страница.\nДата не подтверждена вторым источником." },
    ]);
  });

  test("an accepted result without claims reads as insufficient data", () => {
    expect(researchRow(JSON.stringify(research(0))).label).toBe("Исследование: недостаточно данных");
  });

  test("a result with an uncited source shows no summary line and no findings", () => {
    const [item] = activityItems(projectSnapshot(researchSnapshot(UNCITED)).content);
    expect(item.summary).toBeUndefined();
    const row = rowOf(item as ExecItem, false);
    expect(row.sections.map((s) => s.title)).not.toContain("Выжимка");
    expect(JSON.stringify(row)).not.toContain("Выпуск в марте");
  });

  test("a running research reads as searching the web", () => {
    expect(rowOf({ id: "r", kind: "tool", command: "web_research", status: "inProgress", args: { goal: "x" } }, true).label).toBe("Исследует в интернете");
  });
});
