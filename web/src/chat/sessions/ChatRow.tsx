// One chat in the side panel: select, rename in place, drag, the row menu
// and the attention dot.
import { memo, useState } from "react";
import { ATTENTION_LABELS, type AttentionState, PERSISTED_LABELS } from "./attention";
import { LazyMenu, type MenuEntry } from "./Menu";
import type { ChatSession, PersistedChatState, Project } from "./records";
import { chatsStore } from "./shared";

export const CHAT_DRAG_TYPE = "text/zendrik-chat";

interface RowProps {
  session: ChatSession;
  // The chat's live attention state and its persisted state, read by the
  // panel on every change, each left out once seen.
  attention: AttentionState | null;
  persisted: PersistedChatState | null;
  active: boolean;
  projects: readonly Project[];
  onChoose: (id: string) => void;
}

function Dot({ persisted, live }: { persisted: PersistedChatState | null; live: AttentionState | null }) {
  if (live) {
    return (
      <span className="chat-row__dot" data-attention={live} title={ATTENTION_LABELS[live]} aria-label={ATTENTION_LABELS[live]} />
    );
  }
  if (!persisted) return null;
  const label = PERSISTED_LABELS[persisted];
  return <span className="chat-row__dot" data-state={persisted} title={label} aria-label={label} />;
}

// Rows re-render only when their own props change, so a panel update
// (a keystroke in the search field, one chat renamed) leaves the others be.
export const ChatRow = memo(function ChatRow({ session, attention, persisted, active, projects, onChoose }: RowProps) {
  const store = chatsStore();
  const [renaming, setRenaming] = useState(false);
  const [query, setQuery] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);

  const projectEntries = (): MenuEntry[] => {
    const q = query.trim().toLowerCase();
    const matching = projects.filter((p) => p.name.toLowerCase().includes(q));
    const entries: MenuEntry[] = [
      {
        label: "",
        render: () => (
          <input
            className="chat-menu__search"
            placeholder="Поиск проектов"
            aria-label="Поиск проектов"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                (e.currentTarget.parentElement?.nextElementSibling?.querySelector("[role=menuitem]") as HTMLElement | null)?.focus();
              }
            }}
          />
        ),
      },
    ];
    if (session.projectId || session.projectName) entries.push({ label: "Без проекта", onSelect: () => store.moveChat(session.id, null) });
    if (q !== "" && !projects.some((p) => p.name.toLowerCase() === q)) {
      entries.push({
        label: `Новый проект «${query.trim()}»`,
        onSelect: () => {
          const created = store.createProject(query);
          if (created) store.moveChat(session.id, created);
        },
      });
    }
    for (const p of matching) entries.push({ label: p.name, onSelect: () => store.moveChat(session.id, p) });
    if (matching.length === 0) entries.push({ label: "Проекты не найдены", keepOpen: true });
    return entries;
  };

  const entries = (): MenuEntry[] =>
    session.trashed
      ? [
          { label: "Восстановить", onSelect: () => store.restoreChat(session.id) },
          confirmDelete
            ? { label: "Точно удалить навсегда?", danger: true, onSelect: () => void store.deleteChat(session.id) }
            : { label: "Удалить навсегда", danger: true, keepOpen: true, onSelect: () => setConfirmDelete(true) },
        ]
      : [
          {
            label: session.pinned ? "Открепить" : "Закрепить",
            onSelect: () => store.updateChat(session.id, { pinned: !session.pinned }, false),
          },
          { label: "Переименовать", onSelect: () => setRenaming(true) },
          {
            label: session.archived ? "Вернуть из архива" : "Архивировать",
            onSelect: () => store.updateChat(session.id, { archived: !session.archived }, false),
          },
          { label: "Добавить в проект", children: projectEntries() },
          { label: "Удалить", danger: true, onSelect: () => store.trashChat(session.id) },
        ];

  if (renaming) {
    return (
      <div className="chat-row" data-chat-id={session.id}>
        <input
          className="chat-row__rename"
          aria-label="Название чата"
          defaultValue={session.title}
          autoFocus
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              const title = e.currentTarget.value.trim();
              if (title !== "" && title !== session.title) store.updateChat(session.id, { title });
              setRenaming(false);
            } else if (e.key === "Escape") {
              e.stopPropagation();
              setRenaming(false);
            }
          }}
          onBlur={() => setRenaming(false)}
        />
      </div>
    );
  }

  return (
    <div
      className="chat-row"
      data-chat-id={session.id}
      aria-current={active ? "true" : undefined}
      draggable={!session.trashed}
      onDragStart={(e) => {
        e.dataTransfer.setData(CHAT_DRAG_TYPE, session.id);
        e.dataTransfer.effectAllowed = "move";
        window.dispatchEvent(new CustomEvent("zendrik:chat-drag", { detail: { dragging: true } }));
      }}
      onDragEnd={() => window.dispatchEvent(new CustomEvent("zendrik:chat-drag", { detail: { dragging: false } }))}
    >
      <button type="button" className="chat-row__title" disabled={session.trashed} onClick={() => onChoose(session.id)}>
        {session.pinned ? <span className="chat-row__pin" aria-hidden="true">📌</span> : null}
        <span data-no-translate="">{session.title}</span>
      </button>
      <Dot persisted={persisted} live={attention} />
      <LazyMenu
        label="Действия с чатом в списке"
        buttonText="⋯"
        entries={entries}
        onClose={() => {
          setQuery("");
          setConfirmDelete(false);
        }}
      />
    </div>
  );
});
