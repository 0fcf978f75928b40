import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { AssistantMarkupWriter } from "../markup/write";
import type { AssistantMessage, ChatMessage, CompactionEntry, UserMessage } from "../messages";
import { EMPTY_REPLY } from "./reply";
import { summaryHiddenKey } from "./SummaryPanel";
import { COMPACTION_NOTE, MODEL_SEES_FROM, Thread, type ThreadProps } from "./Thread";

// The activity rows are drawn by their own module; here a stand-in lists
// the items it was handed.
vi.mock("../activity", () => ({
  ActivityRows: ({ items, streaming }: { items: { id: string; kind: string; command?: string; status?: string; text?: string }[]; streaming: boolean }) => (
    <ul className="stub-rows" data-streaming={String(streaming)}>
      {items.map((item, index) => (
        <li key={index}>{item.kind === "reasoning" ? `reasoning:${item.status}:${item.text}` : `${item.command}:${item.id}`}</li>
      ))}
    </ul>
  ),
}));

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const user = (id: string, content: string): UserMessage => ({ id, role: "user", content, timestamp: 1 });
const reply = (id: string, content: string, extra: Partial<AssistantMessage> = {}): AssistantMessage => ({
  id,
  role: "assistant",
  content,
  timestamp: 2,
  ...extra,
});

function written(build: (w: AssistantMarkupWriter) => string[]): string {
  const w = new AssistantMarkupWriter();
  return build(w).join("") + w.end();
}

let root: Root | null = null;
let host: HTMLElement | null = null;
let calls: string[] = [];

function props(messages: ChatMessage[], extra: Partial<ThreadProps> = {}): ThreadProps {
  return {
    messages,
    account: "acc",
    chatId: "chat-1",
    onCopy: (text) => void calls.push(`copy:${text}`),
    onEdit: (m) => void calls.push(`edit:${m.id}`),
    onFeedback: (m, value) => void calls.push(`feedback:${m.id}:${value}`),
    onFork: (m) => void calls.push(`fork:${m.id}`),
    onRetry: (m) => void calls.push(`retry:${m.id}`),
    onRetryWithLimit: (m) => void calls.push(`limit:${m.id}`),
    ...extra,
  };
}

function render(p: ThreadProps): HTMLElement {
  if (!host) {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  }
  act(() => root!.render(<Thread {...p} />));
  return host;
}

const button = (scope: ParentNode, label: string) =>
  [...scope.querySelectorAll("button")].find((b) => b.textContent === label) ?? null;
const message = (page: HTMLElement, id: string) => page.querySelector(`[data-message-id="${id}"]`)!;

beforeEach(() => {
  calls = [];
  localStorage.clear();
});

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

describe("chat thread", () => {
  test("a reply shows reasoning collapsed, its activity as one group of rows and its text as Markdown", () => {
    const content = written((w) => [
      w.reasoningDelta("думаю"),
      w.item({ id: "a", command: "project_read_file", status: "completed" }),
      w.item({ id: "b", command: "project_search", status: "completed" }),
      w.textDelta("**Готово**"),
    ]);
    const page = render(props([user("user-1", "Сделай"), reply("asst-2", content)]));
    expect([...page.querySelectorAll(".stub-rows li")].map((li) => li.textContent)).toEqual([
      "reasoning:completed:думаю",
      "project_read_file:a",
      "project_search:b",
    ]);
    expect(page.querySelectorAll(".stub-rows")).toHaveLength(1);
    expect(page.querySelector("strong")?.textContent).toBe("Готово");
  });

  test("a streaming reply grows in place and shows no actions until it ends", () => {
    const first = render(props([user("user-1", "Q"), reply("asst-2", "<think>раз")], { streamingId: "asst-2" }));
    expect(first.querySelector(".stub-rows li")?.textContent).toBe("reasoning:inProgress:раз");
    expect(first.querySelector(".stub-rows")?.getAttribute("data-streaming")).toBe("true");
    expect(button(message(first, "asst-2"), "Копировать")).toBeNull();
    const page = render(props([user("user-1", "Q"), reply("asst-2", "<think>раз</think>Ответ")], { streamingId: null }));
    expect(page.querySelector(".stub-rows li")?.textContent).toBe("reasoning:completed:раз");
    expect(button(message(page, "asst-2"), "Копировать")).not.toBeNull();
  });

  test.each([
    ["completed", {}, "Работал 12 с", false, null],
    ["failed", { isError: true }, "Работал 12 с · с ошибкой", true, "Работа прервалась за 12 с · Ошибок: 1"],
    ["stopped", { isCancelled: true }, "Работал 12 с · остановлено", true, "Работа остановлена за 12 с · Ошибок: 1"],
  ] as const)("a finished %s reply folds its work under 'Работал' with its closing line", (_, extra, title, open, closing) => {
    const content = written((w) => [
      w.item({ id: "a", command: "project_read_file", status: "completed" }),
      w.textDelta("Прочитал, пишу дальше."),
      w.item({ id: "b", command: "project_write_file", status: "failed", output: "нет места" }),
      w.textDelta("Итог"),
    ]);
    const page = render(props([user("user-1", "Сделай"), reply("asst-2", content, { duration: 12, ...extra })]));
    const fold = page.querySelector("details.chat-work") as HTMLDetailsElement;
    expect(fold.querySelector("summary")!.textContent).toBe(title);
    expect(fold.open).toBe(open);
    expect(fold.querySelector(".chat-work__closing")?.textContent ?? null).toBe(closing);
    expect(fold.querySelector(".chat-work__result")!.textContent).toBe("Промежуточный результатПрочитал, пишу дальше.");
    expect(fold.textContent).not.toContain("Итог");
    expect(message(page, "asst-2").textContent).toContain("Итог");
  });

  test("progress notes after a run of steps show as one line unless prose follows", () => {
    const note = (id: string, summary: string) => ({ id, kind: "progress", status: "completed", summary });
    const steps = (w: AssistantMarkupWriter) => [w.item({ id: "a", command: "project_read_file", status: "completed" }), ...["1", "2", "3", "4"].map((n) => w.item(note(`p${n}`, `шаг ${n}`)))];
    const page = render(props([user("user-1", "Сделай"), reply("asst-2", written(steps), { duration: 3 })]));
    expect(page.querySelector(".activity-progress-line")?.textContent).toBe("шаг 2 · шаг 3 · шаг 4");
    render(props([user("user-1", "Сделай"), reply("asst-2", written((w) => [...steps(w), w.textDelta("Готово")]), { duration: 3 })]));
    expect(page.querySelector(".activity-progress-line")).toBeNull();
  });

  test("the work stream keeps its activity in place when the reply stops streaming", () => {
    const content = written((w) => [w.item({ id: "a", command: "project_read_file", status: "completed" }), w.textDelta("Ответ")]);
    const page = render(props([user("user-1", "Q"), reply("asst-2", content)], { streamingId: "asst-2" }));
    const rows = page.querySelector(".stub-rows");
    expect((page.querySelector("details.chat-work") as HTMLDetailsElement).open).toBe(true);
    render(props([user("user-1", "Q"), reply("asst-2", content, { duration: 2 })], { streamingId: null }));
    expect(page.querySelector(".stub-rows")).toBe(rows);
    expect((page.querySelector("details.chat-work") as HTMLDetailsElement).open).toBe(false);
  });

  test("message actions call back with their message, and the same feedback again clears it", () => {
    const page = render(props([user("user-1", "Вопрос"), reply("asst-2", "Ответ<zendrik-usage>{}</zendrik-usage>", { feedback: "up" })]));
    const u = message(page, "user-1");
    const a = message(page, "asst-2");
    act(() => {
      button(u, "Копировать")!.click();
      button(u, "Изменить")!.click();
      button(a, "Копировать")!.click();
      button(a, "Нравится")!.click();
      button(a, "Не нравится")!.click();
      button(a, "Ответвить чат отсюда")!.click();
    });
    expect(calls).toEqual(["copy:Вопрос", "edit:user-1", "copy:Ответ", "feedback:asst-2:null", "feedback:asst-2:down", "fork:asst-2"]);
    expect(button(a, "Повторить")).toBeNull();
  });

  test("a copy the clipboard refuses copies nothing and leaves no rejection behind", async () => {
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => void unhandled.push(reason);
    process.on("unhandledRejection", note);
    try {
      const refused = () => Promise.reject(new Error("Write permission denied."));
      const page = render(props([user("user-1", "Вопрос")], { onCopy: refused }));
      act(() => button(message(page, "user-1"), "Копировать")!.click());
      // Node reports a rejection nobody handled once the microtasks have run.
      await new Promise((settled) => setImmediate(settled));
      expect(unhandled).toEqual([]);
    } finally {
      process.off("unhandledRejection", note);
    }
  });

  test.each([
    ["nothing at all", "", EMPTY_REPLY.nothing],
    ["only reasoning", "<think>долго думал</think>", EMPTY_REPLY.reasoningOnly],
    ["only tools", `<zendrik-exec>{"id":"x","command":"project_list_files"}</zendrik-exec><think>x</think>`, EMPTY_REPLY.toolsOnly],
  ])("a reply with %s says why it is empty and offers a retry", (_name, content, text) => {
    const page = render(props([user("user-1", "Q"), reply("asst-2", content)]));
    expect(page.querySelector(".chat-message__empty")?.textContent).toBe(text);
    act(() => button(message(page, "asst-2"), "Повторить")!.click());
    expect(calls).toEqual(["retry:asst-2"]);
  });

  test("a failed reply cut by the output limit offers a retry with a raised limit", () => {
    const failed = reply("asst-2", "Начало", { isError: true, errorMessage: "Ошибка: лимит", outputLimitReached: true });
    const page = render(props([user("user-1", "Q"), failed]));
    expect(page.querySelector(".chat-message__empty")).toBeNull();
    act(() => button(message(page, "asst-2"), "Повторить с лимитом")!.click());
    expect(calls).toEqual(["limit:asst-2"]);
    const plain = render(props([user("user-1", "Q"), { ...failed, outputLimitReached: undefined }]));
    expect(button(plain, "Повторить с лимитом")).toBeNull();
    expect(button(plain, "Повторить")).not.toBeNull();
  });

  test("a compaction entry shows its count, focus and note, and marks where the model's view begins", () => {
    const entry: CompactionEntry = { id: "compact-5", role: "compaction", content: "Сводка", replacedCount: 7, focus: "тесты", timestamp: 5 };
    const page = render(props([user("user-1", "a"), reply("asst-2", "b"), entry, user("user-6", "c")]));
    const shown = page.querySelector(".chat-compaction")!;
    expect(shown.textContent).toContain("Сжатая история");
    expect(shown.textContent).toContain("свёрнуто сообщений: 7");
    expect(shown.textContent).toContain("Фокус: тесты");
    expect(shown.textContent).toContain(COMPACTION_NOTE);
    const marker = page.querySelector(".chat-thread__seen")!;
    expect(marker.textContent).toBe(MODEL_SEES_FROM);
    expect(marker.nextElementSibling?.getAttribute("data-message-id")).toBe("user-6");
  });

  test("turn navigation appears with a second question and previews answer and touched files", () => {
    const one = render(props([user("user-1", "Первый"), reply("asst-2", "Ответ")]));
    expect(one.querySelector('nav[aria-label="Навигация по чату"]')).toBeNull();
    const edit = `<zendrik-exec>{"id":"w","command":"project_write_file","status":"completed","target":"src/a.ts"}</zendrik-exec>Записал файл`;
    const page = render(props([user("user-1", "Первый"), reply("asst-2", "Ответ"), user("user-3", "Второй"), reply("asst-4", edit)]));
    const links = page.querySelectorAll('nav[aria-label="Навигация по чату"] a');
    expect(links).toHaveLength(2);
    expect(links[1].getAttribute("title")).toBe("Второй\n\nЗаписал файл\n\nsrc/a.ts");
  });

  test.each<[string, ChatMessage[], boolean, string | null]>([
    ["an empty chat", [], false, null],
    ["a plain exchange", [user("user-1", "Привет"), reply("asst-2", "Здравствуйте")], false, null],
    ["a plain exchange hidden before", [user("user-1", "Привет"), reply("asst-2", "Здравствуйте")], true, null],
    ["a context meter without figures", [user("user-1", "Q"), reply("asst-2", "A", { contextBudget: { window: 8000 } })], false, null],
    ["a context meter", [user("user-1", "Q"), reply("asst-2", "A", { contextBudget: { conversation: 1200 } })], false, "Разговор и результаты: 1200"],
    [
      "an attached file",
      [{ ...user("user-1", "Q"), attachments: [{ id: "a", name: "отчёт.pdf", size: 1, sizeLabel: "1 Б", mimeType: "application/pdf", kind: "document" } as never] }],
      false,
      "Файлы чата",
    ],
    ["a hidden summary with something to list offers its button", [user("user-1", "Q"), reply("asst-2", "A", { contextBudget: { tools: 5 } })], true, "button"],
  ])("the summary with %s", (_name, messages, hidden, shows) => {
    if (hidden) localStorage.setItem(summaryHiddenKey("acc", "chat-1"), "1");
    const page = render(props(messages));
    const card = page.querySelector("aside.chat-summary");
    const reopen = button(page, "Сводка чата");
    if (shows === null) expect([card, reopen]).toEqual([null, null]);
    else if (shows === "button") expect([card, reopen !== null]).toEqual([null, true]);
    else expect(card?.textContent).toContain(shows);
  });

  test("the summary can be pinned for every chat and hidden per chat; a new task plan opens it again", () => {
    const plan = (title: string) => `<zendrik-progress>{"tasks":[{"id":"1","title":"${title}","status":"in_progress"}]}</zendrik-progress>Текст`;
    let page = render(props([user("user-1", "Q"), reply("asst-2", plan("Шаг один"))]));
    expect(page.querySelector('aside[aria-label="Сводка чата"]')?.textContent).toContain("Шаг один");
    act(() => button(page, "Скрыть")!.click());
    expect(localStorage.getItem(summaryHiddenKey("acc", "chat-1"))).toBe("1");
    expect(page.querySelector("aside.chat-summary")).toBeNull();
    page = render(props([user("user-1", "Q"), reply("asst-2", plan("Шаг один"))]));
    expect(page.querySelector("aside.chat-summary")).toBeNull();
    page = render(props([user("user-1", "Q"), reply("asst-2", plan("Шаг два"))]));
    expect(page.querySelector("aside.chat-summary")?.textContent).toContain("Шаг два");
    act(() => button(page, "Закрепить сводку")!.click());
    expect(localStorage.getItem(STORAGE_KEYS.chatSummaryPinned)).toBe("1");
    expect(button(page, "Скрыть")).toBeNull();
  });
});
