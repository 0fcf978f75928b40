// The storage keys of chats, built from the key list.
import { STORAGE_KEYS } from "../../frame/storage/keys";

export const CHAT_KEY_PREFIX = `${STORAGE_KEYS.chat}.`;
export const LEGACY_CHAT_KEY_PREFIX = `${STORAGE_KEYS.legacyKavorentChat}.`;
export const SESSION_KEY_PREFIX = `${CHAT_KEY_PREFIX}session.`;

export const sessionsKey = (account: string) => `${STORAGE_KEYS.chatSessions}:${account}`;
export const projectsKey = (account: string) => `${STORAGE_KEYS.projects}:${account}`;

// The key that names a chat's messages.
export const messagesKey = (account: string, chatId: string) => `${CHAT_KEY_PREFIX}${account}.${chatId}`;

// A message key split at its last "." into account and chat id.
export function splitMessagesKey(key: string): { account: string; chatId: string } | null {
  if (!key.startsWith(CHAT_KEY_PREFIX)) return null;
  const rest = key.slice(CHAT_KEY_PREFIX.length);
  const dot = rest.lastIndexOf(".");
  if (dot <= 0 || dot === rest.length - 1) return null;
  return { account: rest.slice(0, dot), chatId: rest.slice(dot + 1) };
}

// Every key of the page's local storage (none when storage is unusable), in
// the order of key(i). One enumeration of the storage's names instead of a
// key(i) call per key: with thousands of chat keys the calls into the
// engine dominate loading the chats. Only the engine's own Storage lists
// its keys as its names, and even it leaves out a key that a Storage method
// or property shadows ("length", "getItem"); otherwise the keys are read one
// by one.
export function storageKeys(): string[] {
  try {
    const named = typeof Storage !== "undefined" && localStorage instanceof Storage ? Object.keys(localStorage) : null;
    if (named !== null && named.length === localStorage.length) return named;
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      if (key !== null) keys.push(key);
    }
    return keys;
  } catch {
    return [];
  }
}
