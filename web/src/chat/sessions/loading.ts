// Loading the chats and projects of an account from local storage, in
// order: legacy names moved, unscoped keys claimed, oldest-format chats
// imported, then the list read, cleaned and sorted.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, readText, removeKey, writeJson, writeText } from "../../frame/storage/local";
import {
  CHAT_KEY_PREFIX,
  LEGACY_CHAT_KEY_PREFIX,
  projectsKey,
  sessionsKey,
  splitMessagesKey,
  storageKeys,
} from "./keys";
import {
  type ChatSession,
  NEW_CHAT_TITLE,
  newChatId,
  normaliseProject,
  normaliseSession,
  type Project,
  sortSessions,
} from "./records";

export interface LoadedChats {
  sessions: ChatSession[];
  projects: Project[];
}

// Moves `from` to `to` unless `to` exists; the old key goes either way.
function moveKey(from: string, to: string): void {
  const value = readText(from);
  if (value === null) return;
  if (readText(to) === null) writeText(to, value);
  removeKey(from);
}

function migrateLegacyNames(): void {
  moveKey(STORAGE_KEYS.legacyKavorentChatSessions, STORAGE_KEYS.chatSessions);
  for (const key of storageKeys()) {
    if (key.startsWith(LEGACY_CHAT_KEY_PREFIX))
      moveKey(key, CHAT_KEY_PREFIX + key.slice(LEGACY_CHAT_KEY_PREFIX.length));
  }
}

// The account holding most message keys of these chat ids (ties keep `account`).
function owningAccount(sessionIds: Set<string>, account: string): string {
  const counts = new Map<string, number>();
  for (const key of storageKeys()) {
    const split = splitMessagesKey(key);
    if (split && sessionIds.has(split.chatId)) counts.set(split.account, (counts.get(split.account) ?? 0) + 1);
  }
  let best = account;
  let bestCount = counts.get(account) ?? 0;
  for (const [owner, count] of counts) {
    if (count > bestCount) {
      best = owner;
      bestCount = count;
    }
  }
  return best;
}

const UNSCOPED = [
  STORAGE_KEYS.chatSessions,
  STORAGE_KEYS.projects,
  STORAGE_KEYS.notionDocuments,
  STORAGE_KEYS.designFiles,
] as const;

function claimUnscopedKeys(account: string): void {
  if (readText(sessionsKey(account)) !== null) return;
  const state = readJson<{ sessions?: unknown }>(STORAGE_KEYS.chatSessions, {});
  const ids = new Set(
    (Array.isArray(state?.sessions) ? state.sessions : [])
      .map((s) => (s && typeof s === "object" ? (s as { id?: unknown }).id : null))
      .filter((id): id is string => typeof id === "string"),
  );
  if (owningAccount(ids, account) !== account) return;
  for (const key of UNSCOPED) moveKey(key, `${key}:${account}`);
}

// A suffix that ends in a chat id belongs to the current format.
const ENDS_IN_CHAT_ID = /(^|\.)(chat|side)-[^.]+$/;
const TITLE_LIMIT = 54;

function collapse(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

// The title of an imported chat: its first non-blank user message.
export function importedTitle(messages: unknown[]): string {
  for (const m of messages) {
    const message = m as { role?: unknown; content?: unknown };
    if (message?.role !== "user" || typeof message.content !== "string") continue;
    const text = collapse(message.content);
    if (text === "") continue;
    const chars = Array.from(text);
    return chars.length > TITLE_LIMIT ? `${chars.slice(0, 51).join("").trim()}...` : text;
  }
  return "Импортированный чат";
}

function importOldestFormat(now: number): ChatSession[] {
  const imported: ChatSession[] = [];
  for (const key of storageKeys()) {
    if (!key.startsWith(CHAT_KEY_PREFIX)) continue;
    const suffix = key.slice(CHAT_KEY_PREFIX.length);
    if (suffix === "" || suffix.startsWith("session.") || ENDS_IN_CHAT_ID.test(suffix)) continue;
    const messages = readJson<unknown>(key, null);
    if (!Array.isArray(messages) || messages.length === 0) continue;
    const stamps = messages
      .map((m) => (m as { timestamp?: unknown })?.timestamp)
      .filter((t): t is number => typeof t === "number" && Number.isFinite(t));
    const id = newChatId(now + imported.length);
    const session = normaliseSession(
      {
        id,
        title: importedTitle(messages),
        createdAt: stamps[0] ?? now,
        updatedAt: stamps.length ? Math.max(...stamps) : now,
      },
      now,
    )!;
    if (!writeText(`${key}.${id}`, readText(key)!)) continue;
    removeKey(key);
    imported.push(session);
  }
  return imported;
}

// Runs the four loading steps for `account`. `hasMessages` tells whether a
// chat has stored messages (always true with the native chat store).
export function loadAccountChats(
  account: string,
  hasMessages: (chatId: string) => boolean,
  now = Date.now(),
): LoadedChats {
  migrateLegacyNames();
  claimUnscopedKeys(account);
  const imported = importOldestFormat(now);
  const state = readJson<{ sessions?: unknown }>(sessionsKey(account), {});
  const stored = (Array.isArray(state?.sessions) ? state.sessions : [])
    .map((s) => normaliseSession(s, now))
    .filter((s): s is ChatSession => s !== null)
    .filter((s) => s.title !== NEW_CHAT_TITLE || hasMessages(s.id));
  const seen = new Set<string>();
  const sessions = sortSessions([...imported, ...stored].filter((s) => !seen.has(s.id) && seen.add(s.id)));
  if (imported.length > 0) writeJson(sessionsKey(account), { activeChatId: null, sessions });
  const projectList = readJson<unknown>(projectsKey(account), []);
  const projects = (Array.isArray(projectList) ? projectList : [])
    .map((p) => normaliseProject(p, now))
    .filter((p): p is Project => p !== null);
  return { sessions, projects };
}
