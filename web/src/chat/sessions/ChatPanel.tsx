// The side panel's chat part: projects with their chats, the chats grouped
// by date, the archive and trash views, search, and drag and drop of chats
// between projects.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { currentLanguage, subscribeLanguage } from "../../frame/i18n/language";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";
import { CHAT_DRAG_TYPE, ChatRow } from "./ChatRow";
import { groupByDate } from "./groups";
import { LazyMenu, type MenuEntry } from "./Menu";
import { shownLive, shownPersisted } from "./unread";
import { chooseWorkingFolder, ProjectFolderLine } from "./project-folder";
import { openChatsByFolder, type ProjectFolder, projectFolders } from "./projects";
import type { ChatSession } from "./records";
import { firstPaintRows, RowList } from "./RowList";
import { searchIndex, searchTitles } from "./search";
import { chatsStore, useAttentionTick, useChats } from "./shared";
import "./texts";

export const FOCUS_CHAT_SEARCH = "zendrik:focus-chat-search";

type ListView = "all" | "archive" | "trash";

function useStoredList(key: string): [string[], (id: string) => void] {
  const [list, setList] = useState<string[]>(() => {
    const stored = readJson<unknown>(key, []);
    return Array.isArray(stored) ? stored.filter((x): x is string => typeof x === "string") : [];
  });
  const toggle = (id: string) => {
    const next = list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
    setList(next);
    writeJson(key, next);
  };
  return [list, toggle];
}

function dropTarget(onDrop: (chatId: string) => void) {
  return {
    onDragOver: (e: React.DragEvent) => {
      if (e.dataTransfer.types.includes(CHAT_DRAG_TYPE)) e.preventDefault();
    },
    onDrop: (e: React.DragEvent) => {
      const id = e.dataTransfer.getData(CHAT_DRAG_TYPE);
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      onDrop(id);
    },
  };
}

export function ChatPanel({ onChoose }: { onChoose: (id: string) => void }) {
  const state = useChats();
  const attentionTick = useAttentionTick();
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const store = chatsStore();
  const [view, setView] = useState<ListView>("all");
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const [renamingProject, setRenamingProject] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [sections, toggleSection] = useStoredList(STORAGE_KEYS.sidebarSections);
  const [folders, toggleFolder] = useStoredList(STORAGE_KEYS.sidebarFolders);
  const search = useRef<HTMLInputElement>(null);
  // Read once: the window's height may cost a layout to read.
  const [firstPaint] = useState(firstPaintRows);

  useEffect(() => {
    const focus = () => search.current?.focus();
    const drag = (e: Event) => setDragging((e as CustomEvent<{ dragging: boolean }>).detail.dragging);
    window.addEventListener(FOCUS_CHAT_SEARCH, focus);
    window.addEventListener("zendrik:chat-drag", drag);
    return () => {
      window.removeEventListener(FOCUS_CHAT_SEARCH, focus);
      window.removeEventListener("zendrik:chat-drag", drag);
    };
  }, []);

  // One callback for every row, so memoised rows survive a new `onChoose`.
  const chooser = useRef(onChoose);
  chooser.current = onChoose;
  const choose = useCallback((id: string) => chooser.current(id), []);

  const folderList = useMemo(() => projectFolders(state.projects, state.sessions), [state.projects, state.sessions]);
  const byFolder = useMemo(() => openChatsByFolder(state.sessions, state.projects), [state.sessions, state.projects]);
  // One row renderer while nothing a row shows changes, so that the lists
  // (memoised) skip a panel update such as a keystroke in the search field.
  const { account, activeChatId, projects } = state;
  const row = useCallback(
    (s: ChatSession) => (
      <ChatRow
        key={s.id}
        session={s}
        attention={account === null ? null : shownLive(account, s.id)}
        persisted={shownPersisted(account, s)}
        active={s.id === activeChatId}
        projects={projects}
        onChoose={choose}
      />
    ),
    // attentionTick marks a change of the live attention states and of
    // the seen markers.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [account, activeChatId, projects, choose, attentionTick],
  );
  // The first paint's rows go to the lists from the top down; a list that
  // mounts later (an opened folder) takes what is left. Search results have
  // a share of their own, so that a search leaves the other lists' props,
  // and so the lists, as they are.
  let firstRows = firstPaint;
  const rows = (list: readonly ChatSession[]) => {
    const initial = Math.min(list.length, firstRows);
    firstRows -= initial;
    return <RowList sessions={list} row={row} initial={initial} />;
  };

  const projectMenu = (folder: ProjectFolder): MenuEntry[] => {
    const project = folder.project!;
    return [
      {
        label: project.pinned ? "Открепить проект" : "Закрепить проект",
        onSelect: () => store.updateProject(project.id, { pinned: !project.pinned }),
      },
      { label: "Переименовать проект", onSelect: () => setRenamingProject(project.id) },
      {
        label: project.path ? "Изменить рабочую папку" : "Выбрать рабочую папку",
        onSelect: () =>
          void chooseWorkingFolder(project.path).then((path) => {
            if (path !== null) store.updateProject(project.id, { path });
          }),
      },
      ...(project.path ? [{ label: "Убрать рабочую папку", onSelect: () => store.updateProject(project.id, { path: null }) }] : []),
      { label: "Удалить проект", danger: true, onSelect: () => store.deleteProject(project.id) },
    ];
  };

  const q = query.trim().toLowerCase();
  const index = useMemo(() => searchIndex(state.sessions), [state.sessions]);
  const found = useMemo(() => searchTitles(index, q), [index, q]);
  const foundRows = <RowList sessions={found} row={row} initial={Math.min(found.length, firstPaint)} />;
  const listed = useMemo(
    () =>
      view === "archive"
        ? state.sessions.filter((s) => s.archived && !s.trashed)
        : view === "trash"
          ? state.sessions.filter((s) => s.trashed)
          : byFolder.loose,
    [state.sessions, view, byFolder],
  );
  const groups = useMemo(() => groupByDate(listed, Date.now(), language), [listed, language]);
  // The lists stay mounted (hidden) while a search shows its results, so a
  // keystroke mounts only the found rows.
  const searching = q !== "";
  const chatsHeading = view === "archive" ? "Архив чатов" : view === "trash" ? "Корзина чатов" : dragging ? "Без проекта" : "Чаты";

  return (
    <div className="chat-panel">
      <input
        ref={search}
        type="search"
        className="chat-panel__search"
        placeholder="Поиск чатов"
        aria-label="Поиск чатов"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            setQuery("");
          }
        }}
      />
      {state.error ? (
        <p className="chat-panel__error" role="alert">
          {state.error}
        </p>
      ) : null}
      {searching ? (
        <section className="chat-panel__section" data-section="search">
          <h3>{found.length ? `Найдено: ${found.length}` : "Ничего не найдено"}</h3>
          {foundRows}
        </section>
      ) : null}
      {view === "all" ? (
        <section className="chat-panel__section" data-section="projects" hidden={searching}>
          <header className="chat-panel__head">
            <button type="button" aria-expanded={!sections.includes("projects")} onClick={() => toggleSection("projects")}>
              Проекты
            </button>
            <button type="button" onClick={() => setCreating(true)}>
              Создать проект
            </button>
          </header>
          {creating ? (
            <input
              className="chat-panel__new-project"
              aria-label="Название проекта"
              autoFocus
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  store.createProject(e.currentTarget.value);
                  setCreating(false);
                } else if (e.key === "Escape") setCreating(false);
              }}
              onBlur={() => setCreating(false)}
            />
          ) : null}
          {sections.includes("projects")
            ? null
            : folderList.map((folder) => {
                const chats = byFolder.byFolder.get(folder.id) ?? [];
                const collapsed = folders.includes(folder.id);
                return (
                  <div
                    key={folder.id}
                    className="chat-folder"
                    data-project-id={folder.id}
                    {...dropTarget((id) => store.moveChat(id, folder.project ?? { id: folder.id, name: folder.name }))}
                  >
                    <div className="chat-folder__head">
                      {renamingProject === folder.id ? (
                        <input
                          aria-label="Название проекта"
                          defaultValue={folder.name}
                          autoFocus
                          onKeyDown={(e) => {
                            if (e.key === "Enter") {
                              store.renameProject(folder.id, e.currentTarget.value);
                              setRenamingProject(null);
                            } else if (e.key === "Escape") setRenamingProject(null);
                          }}
                          onBlur={() => setRenamingProject(null)}
                        />
                      ) : (
                        <button
                          type="button"
                          className="chat-folder__name"
                          aria-expanded={!collapsed}
                          onClick={() => toggleFolder(folder.id)}
                          onDoubleClick={() => !folder.pseudo && setRenamingProject(folder.id)}
                        >
                          <span data-no-translate="">{folder.name}</span>
                        </button>
                      )}
                      {folder.id.startsWith("project-") ? (
                        <>
                          <button
                            type="button"
                            className="chat-folder__new"
                            title="Новый чат в проекте"
                            aria-label="Новый чат в проекте"
                            onClick={() => {
                              const id = store.createChat();
                              store.commitChat(id, { projectId: folder.id, projectName: folder.name });
                              onChoose(id);
                            }}
                          >
                            +
                          </button>
                          <LazyMenu label="Действия с проектом" buttonText="⋯" entries={() => projectMenu(folder)} />
                        </>
                      ) : null}
                    </div>
                    <ProjectFolderLine path={folder.path} />
                    {collapsed ? null : chats.length ? (
                      rows(chats)
                    ) : (
                      <p className="chat-folder__empty">Перетащите чат сюда</p>
                    )}
                  </div>
                );
              })}
        </section>
      ) : null}
      <section
        className="chat-panel__section"
        data-section="chats"
        hidden={searching}
        {...dropTarget((id) => view === "all" && store.moveChat(id, null))}
      >
        <header className="chat-panel__head">
          <button type="button" aria-expanded={!sections.includes("chats")} onClick={() => toggleSection("chats")}>
            {chatsHeading}
          </button>
          {view === "all" ? (
            <>
              <button type="button" onClick={() => setView("archive")}>
                Архив
              </button>
              <button type="button" onClick={() => setView("trash")}>
                Корзина
              </button>
            </>
          ) : (
            <button type="button" onClick={() => setView("all")}>
              Все чаты
            </button>
          )}
        </header>
        {sections.includes("chats") ? null : view === "all" ? (
          listed.length === 0 && folderList.length === 0 ? (
            <p className="chat-panel__empty">Новые чаты появятся здесь после первого сообщения</p>
          ) : (
            groups.map((group) => (
              <div key={group.key} className="chat-group" data-group={group.key}>
                <h4 className="chat-group__label" data-no-translate={group.key.startsWith("month") ? "" : undefined}>
                  {group.label}
                </h4>
                {rows(group.sessions)}
              </div>
            ))
          )
        ) : (
          rows(listed)
        )}
      </section>
    </div>
  );
}
