import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, test } from "vitest";
import { ActivityRows } from "./ActivityRows";
import { StatusLine } from "./StatusLine";
import { MessageContext } from "./MessageContext";
import type { ExecItem } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

function render(node: ReactNode): HTMLElement {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

const items: ExecItem[] = [
  { id: "r", kind: "reasoning", text: "думаю", durationMs: 5_000 },
  { id: "c", kind: "command", command: "npm test", status: "completed", exitCode: 0 },
  { id: "f", kind: "tool", command: "project_read_file", status: "completed", args: { path: "a.ts" } },
  { id: "s", kind: "steering", status: "completed", summary: "короче" },
  { id: "w", kind: "tool", command: "project_write_file", status: "failed", output: "Пользователь не применил изменения в b.ts." },
];

describe("activity rows", () => {
  test("a finished reply folds clean groups and keeps a troubled one open", () => {
    const el = render(<ActivityRows items={items} streaming={false} />);
    const groups = Array.from(el.querySelectorAll("details.activity-group")) as HTMLDetailsElement[];
    expect(groups.map((g) => g.querySelector("summary")!.textContent)).toEqual([
      "Выполнено 1 команда, прочитано 1 файл, размышлял 5 с",
      // The declined write changed no file: its group says what happened.
      "Отклонено",
    ]);
    expect(groups.map((g) => g.open)).toEqual([false, true]);
    expect(el.querySelector('[data-kind="steering"]')!.textContent).toContain("Уточнение задачи");
    expect(el.querySelector('[data-kind="write"]')!.textContent).toContain("Отклонено");
  });

  test("while streaming, groups are open and a running row is live", () => {
    const el = render(<ActivityRows items={[{ id: "x", kind: "command", command: "make all", status: "inProgress" }]} streaming />);
    expect((el.querySelector("details.activity-group") as HTMLDetailsElement).open).toBe(true);
    expect(el.querySelector('[data-state="live"]')!.textContent).toContain("Выполняется make");
  });

  test("a group the page opened while streaming folds when the reply ends; one the user opened stays open", () => {
    const shown = () => Array.from(host!.querySelectorAll("details.activity-group")).map((d) => (d as HTMLDetailsElement).open);
    const host1 = render(<ActivityRows items={items} streaming />);
    // The browser reports the page's own opening as a toggle.
    act(() => host1.querySelectorAll("details.activity-group").forEach((d) => d.dispatchEvent(new Event("toggle"))));
    act(() => root!.render(<ActivityRows items={items} streaming={false} />));
    expect(shown()).toEqual([false, true]);
    // The user's click opens a group, and it stays open.
    act(() => (host1.querySelector(".activity-group__header") as HTMLElement).click());
    act(() => host1.querySelectorAll("details.activity-group").forEach((d) => d.dispatchEvent(new Event("toggle"))));
    act(() => root!.render(<ActivityRows items={[...items]} streaming={false} />));
    expect(shown()).toEqual([true, true]);
  });

  test("a group keeps its place and the user's choice when the finished run renames its items", () => {
    const el = render(<ActivityRows items={items} streaming={false} />);
    const first = el.querySelector("details.activity-group");
    act(() => (el.querySelector(".activity-group__header") as HTMLElement).click());
    const renamed = items.map((item) => ({ ...item, id: `run-${item.id}` }));
    act(() => root!.render(<ActivityRows items={renamed} streaming={false} />));
    expect(el.querySelector("details.activity-group")).toBe(first);
    expect((first as HTMLDetailsElement).open).toBe(true);
  });

  test("the status line names the run's state with its elapsed time", () => {
    const el = render(<StatusLine startedAt={0} now={() => 61_000} run={{ activity: { state: "waiting_permission" } }} items={[]} />);
    expect(el.textContent).toBe("Ожидает вашего разрешения1 мин 1 с");
  });
});

describe("message context", () => {
  const base = { size: 2048, sizeLabel: "2 KB", mimeType: "text/plain" };
  const attachments = [
    { ...base, id: "t", name: "notes.txt", kind: "context" as const, content: "привет" },
    { ...base, id: "c", name: "Консоль", kind: "console" as const, content: "[Ошибка] x\nok" },
  ];

  test("a sent message expands text with its size; a draft moves it into the composer and removes chips", () => {
    const el = render(<MessageContext attachments={attachments} />);
    expect(el.textContent).toContain("Консоль · Ошибки: 1");
    expect(el.textContent).not.toContain("Убрать");
    const show = Array.from(el.querySelectorAll("button")).find((b) => b.textContent === "Показать содержимое")!;
    act(() => show.click());
    expect(el.textContent).toContain("2.0 KB");
    expect(el.textContent).toContain("привет");
    act(() => root!.unmount());
    host!.remove();

    const moved: string[] = [];
    const removed: string[] = [];
    const draft = render(
      <MessageContext attachments={attachments} draft onRemove={(id) => removed.push(id)} onMoveToComposer={(id, text) => moved.push(`${id}:${text}`)} />,
    );
    const buttons = Array.from(draft.querySelectorAll("button"));
    act(() => buttons.find((b) => b.textContent === "Показать в текстовом поле")!.click());
    act(() => buttons.filter((b) => b.textContent === "Убрать")[1].click());
    expect(moved).toEqual(["t:привет"]);
    expect(removed).toEqual(["c"]);
  });
});
