// The question dock and the file changes with their undo, mounted into the
// built page by the product's own module: the dock's options, free answer,
// sending state, refusal and "Позже"; the undo dialog with its progress, a
// conflict that stops it, the resumed undo and the finished one; no CSP
// violation.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

// A wide bound for conditions on a busy machine.
const MODULE = (() => {
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  return manifest["src/chat/activity/index.ts"].file as string;
})();

type Any = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

async function openPage(): Promise<FakePage> {
  const p = await harness.open("", { state: { step: "workspace", user: { id: "u-activity", email: "a@example.com" } } });
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`import(${JSON.stringify(`./${MODULE}`)}).then((m) => { window.__mod = m; })`);
  return p;
}

// Mounts a component whose async callbacks wait for the test: each call is
// recorded with its arguments, and settles when the test says so.
async function mount(p: FakePage, component: string, props: Record<string, unknown>, callbacks: string[]): Promise<void> {
  await p.page.evaluate(
    ([component, props, callbacks]) => {
      const w = window as unknown as Any;
      w.__calls = [];
      w.__pending = [];
      const full: Any = { ...props };
      for (const name of callbacks) {
        full[name] = (...args: unknown[]) => {
          w.__calls.push([name, ...args]);
          return new Promise((resolve, reject) => w.__pending.push({ resolve, reject }));
        };
      }
      const host = document.createElement("div");
      host.id = "activity-host";
      document.body.append(host);
      w.__props = full;
      w.__widget = w.__mod.mountActivity(host, w.__mod[component], full);
    },
    [component, props, callbacks] as const,
  );
}

const calls = (p: FakePage) => p.page.evaluate(() => (window as unknown as Any).__calls as unknown[][]);
const settle = (p: FakePage, how: "resolve" | "reject", value: unknown) =>
  p.page.evaluate(
    ([how, value]) => {
      const w = window as unknown as Any;
      w.__pending.shift()[how](value);
    },
    [how, value] as const,
  );
const update = (p: FakePage, changes: Record<string, unknown>) =>
  p.page.evaluate((changes) => {
    const w = window as unknown as Any;
    w.__props = { ...w.__props, ...changes };
    w.__widget.update(w.__props);
  }, changes);
const hostText = (p: FakePage) => p.page.locator("#activity-host").innerText();
const waitText = (p: FakePage, text: string) => until(async () => (await hostText(p)).includes(text), text, WAIT_MS);

const QUESTION = { id: "q-1", kind: "clarification", question: "Какой формат отчёта?", options: ["PDF", "DOCX"] };

describe("question dock", () => {
  test("an option is sent, shows its sending state, then the answer", async () => {
    const p = await openPage();
    await mount(p, "QuestionDock", { question: QUESTION }, ["onAnswer", "onLater"]);
    const dock = p.page.getByRole("form", { name: "Вопрос агента" });
    await dock.waitFor();
    expect(await p.page.getByRole("radio").count()).toBe(2);
    const send = p.page.getByRole("form", { name: "Вопрос агента" }).getByRole("button", { name: "Отправить" });
    expect(await send.isDisabled()).toBe(true);
    await p.page.getByRole("radio", { name: "DOCX" }).check();
    await send.click();
    await waitText(p, "Отправляется…");
    expect(await calls(p)).toEqual([["onAnswer", "DOCX"]]);
    await settle(p, "resolve", undefined);
    await waitText(p, "Ответ получен");
    expect(await hostText(p)).toContain("Ваш ответ: DOCX");
    p.assertClean();
  });

  test("a free answer wins over an option; a refused answer says so and can be sent again; Позже keeps the task waiting", async () => {
    const p = await openPage();
    await mount(p, "QuestionDock", { question: QUESTION }, ["onAnswer", "onLater"]);
    await p.page.getByRole("radio", { name: "PDF" }).check();
    await p.page.getByRole("textbox", { name: "Или опишите что-то другое" }).fill("Markdown");
    await p.page.getByRole("form", { name: "Вопрос агента" }).getByRole("button", { name: "Отправить" }).click();
    await until(async () => (await calls(p)).length === 1, "the answer", WAIT_MS);
    expect((await calls(p))[0]).toEqual(["onAnswer", "Markdown"]);
    await settle(p, "reject", { code: "conflict", message: "run moved on" });
    await waitText(p, "Ответ не отправлен. Проверьте состояние задачи и повторите.");
    expect(await p.page.getByRole("form", { name: "Вопрос агента" }).getByRole("button", { name: "Отправить" }).isEnabled()).toBe(true);
    await p.page.getByRole("button", { name: "Позже" }).click();
    await waitText(p, "Задача сохранена и ждёт вашего ответа.");
    expect((await calls(p)).map((c) => c[0])).toEqual(["onAnswer", "onLater"]);
    p.assertClean();
  });
});

const FILES = [
  { path: "src/a.ts", projectPath: "/p/src/a.ts", isNew: false, added: 3, removed: 1, diff: "--- a\n+++ b\n+x", undoable: true },
  { path: "src/b.ts", projectPath: "/p/src/b.ts", isNew: false, added: 1, removed: 0, undoable: true },
  { path: "docs/new.md", projectPath: "/p/docs/new.md", isNew: true, added: 10, removed: 0, undoable: true },
];
const checkpoint = (state: string, undo?: { restored: number; total: number; conflicts: string[] }) => ({ version: 1, id: "cp-1", state, files: FILES, ...(undo ? { undo } : {}) });

describe("file changes and their undo", () => {
  test("the undo shows its progress, stops on a conflict, resumes and finishes", async () => {
    const p = await openPage();
    await mount(p, "FileChanges", { checkpoint: checkpoint("open") }, ["onUndo"]);
    await waitText(p, "Изменено 3 файла");
    expect(await hostText(p)).toContain("новый");
    await p.page.getByRole("button", { name: "Отменить", exact: true }).click();
    const dialog = p.page.getByRole("dialog");
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain("Вернуть файлы к состоянию до этого ответа?");
    expect(await dialog.innerText()).toContain("Только встроенные файловые правки · 3.");
    await p.page.getByRole("button", { name: "Отменить правки файлов" }).click();
    await waitText(p, "Восстанавливаем…");
    // The run's snapshots move on while the undo runs.
    await update(p, { checkpoint: checkpoint("undoing", { restored: 1, total: 3, conflicts: [] }) });
    await waitText(p, "Восстановлено 1 из 3 файлов.");
    // The undo stops: another program changed src/b.ts.
    await settle(p, "resolve", { run: { fileCheckpoint: checkpoint("open", { restored: 1, total: 3, conflicts: ["src/b.ts"] }) } });
    await waitText(p, "Отмена остановлена: эти файлы изменились или требуют проверки. Они не перезаписаны.");
    expect(await dialog.innerText()).toContain("src/b.ts");
    await p.page.getByRole("button", { name: "Назад" }).click();
    await until(async () => (await dialog.count()) === 0, "the dialog closed", WAIT_MS);
    await p.page.getByRole("button", { name: "Продолжить отмену" }).click();
    await p.page.getByRole("button", { name: "Отменить правки файлов" }).click();
    await settle(p, "resolve", { run: { fileCheckpoint: checkpoint("undone", { restored: 3, total: 3, conflicts: [] }) } });
    await waitText(p, "Правки файлов отменены");
    expect(await dialog.count()).toBe(0);
    expect((await calls(p)).length).toBe(2);
    p.assertClean();
  });

  test("a checkpoint that cannot be undone offers no undo", async () => {
    const p = await openPage();
    await mount(p, "FileChanges", { checkpoint: checkpoint("blocked") }, ["onUndo"]);
    await waitText(p, "Автоматическая отмена недоступна: запись файла требует проверки.");
    expect(await p.page.getByRole("button", { name: "Отменить", exact: true }).count()).toBe(0);
    p.assertClean();
  });
});
