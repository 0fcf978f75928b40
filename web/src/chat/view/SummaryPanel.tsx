// The chat summary beside the thread: the task plan, results, sources,
// changes, the chat's files and the context meter. It can be pinned for
// every chat, or hidden for one chat; a task plan that appears opens it
// again once (the plan that did so is remembered with the hidden mark).
// With nothing to list and no move to offer (an empty chat, a plain
// exchange) neither the card nor its reopening button shows.
import { useEffect, useState } from "react";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readText, removeKey, writeText } from "../../frame/storage/local";
import { WORKBENCH_OPEN } from "../activity/MaterialCards";
import { useChats } from "../sessions/shared";
import type { ProgressTask } from "./stream";
import "./texts";

export const summaryHiddenKey = (account: string, chatId: string) => `${STORAGE_KEYS.summaryHidden}.${account}/${chatId}`;
export const summaryPlanKey = (account: string, chatId: string) => `${summaryHiddenKey(account, chatId)}.plan`;

export interface ContextUse {
  conversation?: number;
  tools?: number;
  images?: number;
  reserve?: number;
  safety?: number;
  window?: number;
}

export interface ChatSummary {
  plan: ProgressTask[] | null;
  results: string[];
  sources: string[];
  changes: string[];
  files: string[];
  context: ContextUse | null;
}

const PLAN_MARKS: Record<ProgressTask["status"], string> = { done: "✓", in_progress: "→", pending: "·" };

// The project folder a chat can leave for a worktree of its own: its
// project's folder while the chat has no worktree yet.
function movableFolder(chatId: string, state: ReturnType<typeof useChats>): string | null {
  const session = state.sessions.find((s) => s.id === chatId);
  if (!session || session.worktreePath?.trim() || session.projectId === null) return null;
  return state.projects.find((p) => p.id === session.projectId)?.path?.trim() || null;
}

// Opens the environment tab in worktree mode beside the chat.
function openWorktreeMove(projectPath: string): void {
  window.dispatchEvent(new CustomEvent(WORKBENCH_OPEN, { detail: { kind: "environment", action: "worktree", projectPath, title: "Рабочее дерево" } }));
}

const planSignature = (plan: ProgressTask[] | null) => (plan === null ? "" : JSON.stringify(plan.map((task) => [task.id, task.title])));

function Section({ title, entries }: { title: string; entries: readonly string[] }) {
  if (entries.length === 0) return null;
  return (
    <section className="chat-summary__section">
      <h4>{title}</h4>
      {/* Results, sources and file names: the chat's own content. */}
      <ul data-no-translate="">
        {entries.map((entry) => (
          <li key={entry}>{entry}</li>
        ))}
      </ul>
    </section>
  );
}

const CONTEXT_PARTS: ReadonlyArray<readonly [keyof ContextUse, string]> = [
  ["conversation", "Разговор и результаты"],
  ["tools", "Инструменты"],
  ["images", "Изображения"],
  ["reserve", "Резерв"],
  ["safety", "Запас"],
];

// The parts of the context meter that have a figure.
const usedParts = (used: ContextUse | null) => (used === null ? [] : CONTEXT_PARTS.filter(([key]) => typeof used[key] === "number"));

// The summary lists something: a section with entries or a figure of the
// context meter.
export function hasSummary(summary: ChatSummary): boolean {
  const { plan, results, sources, changes, files, context } = summary;
  return (plan?.length ?? 0) > 0 || results.length + sources.length + changes.length + files.length > 0 || usedParts(context).length > 0;
}

export function SummaryPanel({ account, chatId, summary }: { account: string; chatId: string; summary: ChatSummary }) {
  const [pinned, setPinned] = useState(() => readText(STORAGE_KEYS.chatSummaryPinned) === "1");
  const [hidden, setHidden] = useState(() => readText(summaryHiddenKey(account, chatId)) === "1");
  const signature = planSignature(summary.plan);
  const moveFrom = movableFolder(chatId, useChats());

  useEffect(() => {
    setHidden(readText(summaryHiddenKey(account, chatId)) === "1");
  }, [account, chatId]);

  // A new task plan opens a hidden panel once.
  useEffect(() => {
    if (signature === "" || readText(summaryPlanKey(account, chatId)) === signature) return;
    writeText(summaryPlanKey(account, chatId), signature);
    removeKey(summaryHiddenKey(account, chatId));
    setHidden(false);
  }, [account, chatId, signature]);

  const togglePin = () => {
    if (pinned) removeKey(STORAGE_KEYS.chatSummaryPinned);
    else writeText(STORAGE_KEYS.chatSummaryPinned, "1");
    setPinned(!pinned);
  };
  const hide = () => {
    writeText(summaryHiddenKey(account, chatId), "1");
    setHidden(true);
  };
  const show = () => {
    removeKey(summaryHiddenKey(account, chatId));
    setHidden(false);
  };

  if (!hasSummary(summary) && !moveFrom) return null;
  if (hidden && !pinned) {
    return (
      <button type="button" className="chat-summary__open" onClick={show}>
        Сводка чата
      </button>
    );
  }
  const used = usedParts(summary.context);
  return (
    <aside className="chat-summary" aria-label="Сводка чата">
      <header>
        <h3>Сводка чата</h3>
        <button type="button" aria-pressed={pinned} onClick={togglePin}>
          Закрепить сводку
        </button>
        {pinned ? null : (
          <button type="button" onClick={hide}>
            Скрыть
          </button>
        )}
      </header>
      {summary.plan && summary.plan.length > 0 ? (
        <section className="chat-summary__section">
          <h4>План задачи</h4>
          <ul>
            {summary.plan.map((task) => (
              <li key={task.id} data-status={task.status}>
                {PLAN_MARKS[task.status]} {task.title}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <Section title="Результаты" entries={summary.results} />
      <Section title="Источники" entries={summary.sources} />
      <Section title="Изменения" entries={summary.changes} />
      {moveFrom ? (
        <section className="chat-summary__section">
          <button type="button" className="chat-summary__move" onClick={() => openWorktreeMove(moveFrom)}>
            Переместить в рабочее дерево
          </button>
        </section>
      ) : null}
      <Section title="Файлы чата" entries={summary.files} />
      {used.length > 0 ? (
        <section className="chat-summary__section">
          <h4>Использовано</h4>
          <ul>
            {used.map(([key, label]) => (
              <li key={key}>
                {label}: {summary.context![key]}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </aside>
  );
}
