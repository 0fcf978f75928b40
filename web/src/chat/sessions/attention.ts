// The attention state of chats: the live state other parts set while a
// reply runs, the persisted state computed from the last message, and the
// seen markers that stop a state already looked at from showing again.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";
import { activityItems } from "../markup/read";
import type { PersistedChatState } from "./records";

export type AttentionState = "running" | "permission" | "input" | "paused" | "error" | "done";

export const ATTENTION_LABELS: Record<AttentionState, string> = {
  running: "Модель работает",
  permission: "Ждёт разрешения",
  input: "Ждёт ответа",
  paused: "Остановлено",
  error: "Ошибка ответа",
  done: "Есть новый ответ",
};

export const PERSISTED_LABELS: Record<PersistedChatState, string> = {
  unanswered: "без ответа",
  failed: "ошибка",
  needs_input: "ожидает вашего ответа",
  paused: "задача на паузе",
};

type Listener = () => void;
const live = new Map<string, AttentionState>();
// The identity of what each live state is about (the last message's ids),
// which its seen marker names.
const liveIdentity = new Map<string, readonly unknown[]>();
const listeners = new Set<Listener>();

const liveKey = (account: string, chatId: string) => JSON.stringify([account, chatId]);
const notify = () => {
  for (const listener of [...listeners]) listener();
};

export function setAttention(account: string, chatId: string, state: AttentionState | null, identity: readonly unknown[] = []): void {
  const key = liveKey(account, chatId);
  const sameIdentity = JSON.stringify(liveIdentity.get(key) ?? []) === JSON.stringify(identity);
  if ((live.get(key) ?? null) === state && sameIdentity) return;
  if (state === null) {
    live.delete(key);
    liveIdentity.delete(key);
  } else {
    live.set(key, state);
    liveIdentity.set(key, identity);
  }
  notify();
}

// The seen marker of the chat's live state, null without one.
export function liveMarker(account: string, chatId: string): string | null {
  const key = liveKey(account, chatId);
  const state = live.get(key);
  return state === undefined ? null : attentionMarker(state, liveIdentity.get(key) ?? []);
}

export function attentionOf(account: string, chatId: string): AttentionState | null {
  return live.get(liveKey(account, chatId)) ?? null;
}

export function subscribeAttention(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const MAX_SEEN = 16;

export function seenKey(account: string, chatId: string): string {
  return `${STORAGE_KEYS.chatAttentionSeen}.${encodeURIComponent(JSON.stringify([account, chatId]))}`;
}

function seenMarkers(account: string, chatId: string): string[] {
  const list = readJson<unknown>(seenKey(account, chatId), []);
  return Array.isArray(list) ? list.filter((m): m is string => typeof m === "string") : [];
}

// The marker of a state: the state with the identity of what it is about
// (the last message's ids for a live state, the chat version for a
// persisted failure).
export function attentionMarker(state: string, identity: readonly unknown[]): string {
  return JSON.stringify([state, ...identity]);
}

// Marks a state seen; the rows that show it hear of the change.
export function markSeen(account: string, chatId: string, marker: string): void {
  const markers = seenMarkers(account, chatId).filter((m) => m !== marker);
  markers.push(marker);
  writeJson(seenKey(account, chatId), markers.slice(-MAX_SEEN));
  notify();
}

export function isSeen(account: string, chatId: string, marker: string): boolean {
  return seenMarkers(account, chatId).includes(marker);
}

interface MessageLike {
  role?: unknown;
  isError?: unknown;
  isCancelled?: unknown;
  content?: unknown;
  agentRun?: unknown;
}

function runStatus(message: MessageLike): string | null {
  const run = message.agentRun as { status?: unknown; state?: unknown } | undefined;
  const status = run?.status ?? run?.state;
  return typeof status === "string" ? status : null;
}

const FAILED_ITEM = new Set(["failed", "error"]);

// The persisted state from the last user or assistant message.
export function persistedState(messages: readonly unknown[]): PersistedChatState | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = (messages[i] ?? {}) as MessageLike;
    if (message.role === "user") return "unanswered";
    if (message.role !== "assistant") continue;
    if (message.isError === true) return "failed";
    const status = runStatus(message);
    if (status === "waiting_input" || status === "needs_input" || status === "blocked") return "needs_input";
    if (status === "paused") return "paused";
    if (typeof message.content === "string") {
      const failed = activityItems(message.content).some(
        (item) => typeof item.status === "string" && FAILED_ITEM.has(item.status) && item.interrupted !== true,
      );
      if (failed) return "failed";
    }
    return null;
  }
  return null;
}
