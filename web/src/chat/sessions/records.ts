// Chat session and project records: ids, normalisation of what storage
// holds, and the list order.

export const NEW_CHAT_TITLE = "Новый чат";

export type PersistedChatState = "failed" | "unanswered" | "needs_input" | "paused";

export interface ChatSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  pinned: boolean;
  archived: boolean;
  trashed: boolean;
  deletedAt: number | null;
  projectId: string | null;
  projectName: string | null;
  worktreePath: string | null;
  modelId?: string;
  permission?: string;
  state: PersistedChatState | null;
  pullRequest?: unknown;
}

export interface Project {
  id: string;
  name: string;
  createdAt: number;
  path: string | null;
  pinned: boolean;
  description?: string;
  icon?: string;
  tags?: string[];
  coverUrl?: string;
  coverPositionY?: number;
}

function randomSuffix(): string {
  return Math.random().toString(36).slice(2, 8).padEnd(6, "0");
}

export function newChatId(now = Date.now()): string {
  return `chat-${now}-${randomSuffix()}`;
}

export function newProjectId(now = Date.now()): string {
  return `project-${now}-${randomSuffix()}`;
}

const STATES: readonly string[] = ["failed", "unanswered", "needs_input", "paused"];

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const time = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

// A stored record as a session, or null without a string id.
export function normaliseSession(value: unknown, now = Date.now()): ChatSession | null {
  if (!value || typeof value !== "object") return null;
  const r = value as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id === "") return null;
  const created = time(r.createdAt);
  const updated = time(r.updatedAt);
  const title = text(r.title);
  const session: ChatSession = {
    id: r.id,
    title: title === null || title.trim() === "" ? NEW_CHAT_TITLE : title,
    createdAt: created ?? updated ?? now,
    updatedAt: updated ?? created ?? now,
    pinned: r.pinned === true,
    archived: r.archived === true,
    trashed: r.trashed === true,
    deletedAt: time(r.deletedAt),
    projectId: text(r.projectId),
    projectName: text(r.projectName),
    worktreePath: text(r.worktreePath),
    state: typeof r.state === "string" && STATES.includes(r.state) ? (r.state as PersistedChatState) : null,
  };
  if (typeof r.modelId === "string") session.modelId = r.modelId;
  if (typeof r.permission === "string") session.permission = r.permission;
  if (r.pullRequest !== undefined && r.pullRequest !== null) session.pullRequest = r.pullRequest;
  return session;
}

// Pinned first, then the most recently updated.
export function sortSessions(sessions: ChatSession[]): ChatSession[] {
  return [...sessions].sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updatedAt - a.updatedAt);
}

const cut = (value: string, max: number) => Array.from(value).slice(0, max).join("");

// A stored record as a project, or null without an id or a name.
export function normaliseProject(value: unknown, now = Date.now()): Project | null {
  if (!value || typeof value !== "object") return null;
  const r = value as Record<string, unknown>;
  const name = typeof r.name === "string" ? r.name.trim() : "";
  if (typeof r.id !== "string" || r.id === "" || name === "") return null;
  const project: Project = {
    id: r.id,
    name,
    createdAt: time(r.createdAt) ?? now,
    path: typeof r.path === "string" && r.path !== "" ? r.path : null,
    pinned: r.pinned === true,
  };
  if (typeof r.description === "string") project.description = cut(r.description, 500);
  if (typeof r.icon === "string") project.icon = cut(r.icon, 48);
  if (Array.isArray(r.tags)) {
    const tags: string[] = [];
    for (const tag of r.tags) {
      if (typeof tag !== "string") continue;
      const clean = cut(tag.trim(), 32);
      if (clean !== "" && !tags.includes(clean) && tags.length < 8) tags.push(clean);
    }
    project.tags = tags;
  }
  if (typeof r.coverUrl === "string") project.coverUrl = r.coverUrl;
  if (typeof r.coverPositionY === "number" && Number.isFinite(r.coverPositionY))
    project.coverPositionY = Math.min(100, Math.max(0, r.coverPositionY));
  return project;
}
