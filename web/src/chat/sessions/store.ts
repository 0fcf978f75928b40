// The chats and projects of the current account and the one set of
// operations that every view uses on them. The state is loaded on every
// account change and saved on every change, but only while the loaded
// account is the current one, so a switch never writes one account's list
// under another's key.
import { readText, removeKey, writeJson } from "../../frame/storage/local";
import { CHAT_KEY_PREFIX, messagesKey, projectsKey, SESSION_KEY_PREFIX, sessionsKey, storageKeys } from "./keys";
import { loadAccountChats } from "./loading";
import { seedChatPreferences } from "./preferences";
import {
  type ChatSession,
  NEW_CHAT_TITLE,
  newChatId,
  newProjectId,
  normaliseProject,
  normaliseSession,
  type Project,
  sortSessions,
} from "./records";
import type { ChatStoreClient } from "./store-client";

export interface ChatsState {
  account: string | null;
  activeChatId: string;
  sessions: ChatSession[];
  projects: Project[];
  // Bumped when a view should show the chat view.
  chatViewRequests: number;
  error: string | null;
}

export type SessionFields = Partial<Omit<ChatSession, "id">>;

export interface ChatsStoreDeps {
  messages: ChatStoreClient;
  native: () => boolean;
  currentAccount: () => string | null;
  now?: () => number;
}

export const DELETE_FAILED = "Не удалось удалить историю чата";

export function createChatsStore(deps: ChatsStoreDeps) {
  const now = deps.now ?? Date.now;
  let state: ChatsState = {
    account: null,
    activeChatId: newChatId(now()),
    sessions: [],
    projects: [],
    chatViewRequests: 0,
    error: null,
  };
  const listeners = new Set<() => void>();

  function save(next: ChatsState): void {
    const account = next.account;
    if (account === null || account !== deps.currentAccount()) return;
    writeJson(sessionsKey(account), { activeChatId: next.activeChatId, sessions: next.sessions });
    writeJson(projectsKey(account), next.projects);
  }

  function set(patch: Partial<ChatsState>, persist = true): void {
    state = { ...state, ...patch };
    if (persist) save(state);
    for (const listener of [...listeners]) listener();
  }

  const find = (id: string) => state.sessions.find((s) => s.id === id);
  const firstOpen = (sessions: ChatSession[]) => sessions.find((s) => !s.trashed && !s.archived)?.id ?? newChatId(now());

  function replace(id: string, change: (s: ChatSession) => ChatSession): ChatSession[] {
    return sortSessions(state.sessions.map((s) => (s.id === id ? change(s) : s)));
  }

  const store = {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    // Loads an account's lists; the application opens on a fresh chat.
    load(account: string | null): void {
      if (account === null) {
        set({ account: null, sessions: [], projects: [], activeChatId: newChatId(now()), error: null }, false);
        return;
      }
      const loaded = loadAccountChats(
        account,
        (chatId) => deps.native() || readText(messagesKey(account, chatId)) !== null,
        now(),
      );
      set(
        {
          account,
          ...loaded,
          activeChatId: newChatId(now()),
          error: null,
          chatViewRequests: state.chatViewRequests + 1,
        },
        false,
      );
    },

    createChat(): string {
      const id = newChatId(now());
      if (state.account !== null) seedChatPreferences(state.account, id);
      set({ activeChatId: id, chatViewRequests: state.chatViewRequests + 1 });
      return id;
    },

    selectChat(id: string): boolean {
      const session = find(id);
      if (!session || session.trashed) return false;
      set({ activeChatId: id, chatViewRequests: state.chatViewRequests + 1 });
      return true;
    },

    updateChat(id: string, fields: SessionFields, touch = true): void {
      if (!find(id)) return;
      const sessions = replace(id, (s) => {
        const merged = normaliseSession({ ...s, ...fields, id }, now())!;
        merged.updatedAt = fields.updatedAt ?? (touch ? now() : s.updatedAt);
        if ("pullRequest" in fields) merged.pullRequest = fields.pullRequest;
        return merged;
      });
      set({ sessions });
    },

    commitChat(id: string, fields: SessionFields = {}): boolean {
      const session = find(id);
      if (session?.trashed) return false;
      if (session) {
        const sessions = replace(id, (s) => ({
          ...normaliseSession({ ...s, ...fields, id }, now())!,
          updatedAt: fields.updatedAt ?? now(),
        }));
        set({ sessions, activeChatId: id });
        return true;
      }
      const at = fields.updatedAt ?? now();
      const created = normaliseSession(
        { createdAt: at, ...fields, id, title: fields.title || NEW_CHAT_TITLE, updatedAt: at },
        now(),
      )!;
      set({ sessions: sortSessions([created, ...state.sessions]), activeChatId: id });
      return true;
    },

    trashChat(id: string): void {
      if (!find(id)) return;
      const sessions = replace(id, (s) => ({ ...s, trashed: true, deletedAt: now(), pinned: false }));
      set({ sessions, activeChatId: state.activeChatId === id ? firstOpen(sessions) : state.activeChatId });
    },

    restoreChat(id: string): void {
      if (!find(id)) return;
      set({ sessions: replace(id, (s) => ({ ...s, trashed: false, deletedAt: null })) });
    },

    // Deletes a trashed chat for good: its stored messages first (an empty
    // list), then every local key of it. A failed store keeps the chat.
    async deleteChat(id: string): Promise<boolean> {
      const session = find(id);
      const account = state.account;
      if (!session?.trashed || account === null) return false;
      const cleared = await deps.messages.write(messagesKey(account, id), []);
      if (!cleared) {
        set({ error: DELETE_FAILED }, false);
        return false;
      }
      for (const key of storageKeys()) {
        const own = key.startsWith(CHAT_KEY_PREFIX) && key.endsWith(`.${id}`);
        const legacy = key.startsWith(SESSION_KEY_PREFIX) && key.includes(`.${id}.`);
        if (own || legacy) removeKey(key);
      }
      const sessions = state.sessions.filter((s) => s.id !== id);
      const activeChatId =
        state.activeChatId === id ? (sessions.find((s) => !s.trashed)?.id ?? newChatId(now())) : state.activeChatId;
      set({ sessions, activeChatId, error: null });
      return true;
    },

    dismissError(): void {
      set({ error: null }, false);
    },

    // Files the chat under a project (null: no project); the chat's own
    // working tree belongs to the old project and is dropped.
    moveChat(id: string, project: Project | { id: string; name: string } | null): void {
      const session = find(id);
      if (!session) return;
      if ((session.projectId ?? null) === (project?.id ?? null) && project !== null) return;
      if (!project && session.projectId === null && session.projectName === null) return;
      store.updateChat(id, {
        projectId: project?.id.startsWith("name:") ? null : (project?.id ?? null),
        projectName: project?.name ?? null,
        worktreePath: null,
      });
    },

    createProject(name: string): Project | null {
      const trimmed = name.trim();
      if (trimmed === "") return null;
      const project = normaliseProject({ id: newProjectId(now()), name: trimmed, createdAt: now(), path: null }, now())!;
      set({ projects: [...state.projects, project] });
      return project;
    },

    updateProject(id: string, fields: Partial<Omit<Project, "id">>): void {
      set({
        projects: state.projects.map((p) => (p.id === id ? (normaliseProject({ ...p, ...fields, id }, now()) ?? p) : p)),
      });
    },

    renameProject(id: string, name: string): void {
      const trimmed = name.trim();
      if (trimmed === "" || !state.projects.some((p) => p.id === id)) return;
      const projects = state.projects.map((p) => (p.id === id ? { ...p, name: trimmed } : p));
      const sessions = state.sessions.map((s) => (s.projectId === id ? { ...s, projectName: trimmed } : s));
      set({ projects, sessions });
    },

    // Removes the project: its chats lose the project id but keep its name,
    // so they show under a folder of that name until they are moved.
    deleteProject(id: string): void {
      const sessions = state.sessions.map((s) => (s.projectId === id ? { ...s, projectId: null } : s));
      set({ projects: state.projects.filter((p) => p.id !== id), sessions });
    },
  };
  return store;
}

export type ChatsStore = ReturnType<typeof createChatsStore>;
