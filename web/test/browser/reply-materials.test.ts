// Under a finished reply in the built page: the cards of the notes, boards
// and files its run created or opened, whose "Открыть" raises the
// workbench's open event (a file only after it was read once through the
// bridge, a failed read telling the user so), and the reply's usage line.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";

const harness = new BrowserHarness();
let p: FakePage;
const VIEW = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"))["src/chat/view/index.ts"].file as string;
const DOCS = "/home/ada/Документы";

const exec = (item: Record<string, unknown>) => `<zendrik-exec>${JSON.stringify(item)}</zendrik-exec>`;
const usage = (record: Record<string, unknown>) => `<zendrik-usage>${JSON.stringify(record)}</zendrik-usage>`;
const REPLY = [
  exec({ id: "t1", kind: "tool", command: "notes_create", status: "completed", args: { title: "План запуска" }, output: "Заметка «План запуска» создана (id n-1). Ссылка: zendrik://note/n-1" }),
  usage({ inputTokens: 900, outputTokens: 120 }),
  exec({ id: "t2", kind: "tool", command: "draw_create_diagram", status: "completed", args: { title: "Схема" }, output: "Доска «Схема» создана: 3 фигур и 2 стрелок (id b-1). Ссылка: zendrik://draw/b-1" }),
  exec({ id: "t3", kind: "tool", command: "document_create", status: "completed", output: `Создан PDF: ${DOCS}/report-3.pdf (2 стр.). Он открыт у пользователя в боковой панели.` }),
  exec({ id: "t4", kind: "tool", command: "document_create", status: "completed", output: `Создан PDF: ${DOCS}/gone.pdf (1 стр.).` }),
  usage({ inputTokens: 1400, outputTokens: 200 }),
  "Готово: заметка, доска и отчёт.",
].join("");

beforeAll(async () => {
  await harness.start();
  p = await harness.open("", {
    state: { step: "workspace", user: { id: "u-materials", email: "m@example.com" } },
    handlers: {
      project_read_file: (args) => {
        if (args.relative === "gone.pdf") throw new Error("Файл не найден");
        return { content: "%PDF", truncated: false };
      },
    },
  });
  await p.page.locator(".sidebar").waitFor();
  await p.page.evaluate(`import(${JSON.stringify(`./${VIEW}`)}).then((m) => { window.__view = m; })`);
  await until(() => p.page.evaluate(() => "__view" in window), "chat view module", WAIT_MS);
  await p.page.evaluate((content) => {
    const w = window as unknown as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
    w.__opened = [];
    window.addEventListener("zendrik:workbench-open", (event) => w.__opened.push((event as CustomEvent).detail));
    const host = document.createElement("div");
    document.body.append(host);
    w.__view.mountThread(host, {
      messages: [
        { id: "user-1", role: "user", content: "Сделай план, схему и отчёт", timestamp: 1 },
        { id: "asst-2", role: "assistant", content, timestamp: 2, duration: 72.4 },
      ],
      streamingId: null,
      account: "u-materials",
      chatId: "chat-1",
      onEdit() {},
      onFeedback() {},
      onFork() {},
      onRetry() {},
      onRetryWithLimit() {},
    });
  }, REPLY);
});
afterAll(() => harness.stop());

const opened = () => p.page.evaluate(() => (window as unknown as { __opened: unknown[] }).__opened);
const card = (title: string) => p.page.locator(".material-card", { hasText: title });

test("a reply lists its notes, boards and files as cards, and its usage", async () => {
  const cards = p.page.locator(".material-card");
  await cards.first().waitFor({ timeout: WAIT_MS });
  expect(await cards.allInnerTexts()).toEqual([
    expect.stringMatching(/^Zendrik Notes · Заметка\s*План запуска\s*Открыть$/),
    expect.stringMatching(/^Zendrik Draw · Доска\s*Схема\s*Открыть$/),
    expect.stringMatching(/^Файл\s*report-3\.pdf\s*Открыть$/),
    expect.stringMatching(/^Файл\s*gone\.pdf\s*Открыть$/),
  ]);
  expect(await p.page.locator(".chat-message__usage").innerText()).toBe("1 мин 12 с · 320 токенов · 2 вызова модели");
});

test("a note opens by its link; a file opens after one read through the bridge; a failed read is told", async () => {
  await card("План запуска").getByRole("button", { name: "Открыть" }).click();
  await until(async () => ((await opened()).length === 1 ? true : null), "the note opened", WAIT_MS);
  expect((await opened())[0]).toEqual({ kind: "browser", url: "zendrik://note/n-1" });

  await card("report-3.pdf").getByRole("button", { name: "Открыть" }).click();
  await until(async () => ((await opened()).length === 2 ? true : null), "the file opened", WAIT_MS);
  expect(p.callsOf("project_read_file").map((call) => call.args)).toEqual([{ path: DOCS, relative: "report-3.pdf" }]);
  expect((await opened())[1]).toEqual({ kind: "file", path: "report-3.pdf", projectPath: DOCS });

  await card("gone.pdf").getByRole("button", { name: "Открыть" }).click();
  await card("gone.pdf").getByRole("alert").filter({ hasText: "Не удалось открыть материал. Попробуйте ещё раз." }).waitFor({ timeout: WAIT_MS });
  expect(await opened()).toHaveLength(2);
  p.assertClean();
});
