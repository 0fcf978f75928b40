// The chat store client: message lists by key, through the native chat
// store when the shell has one, else in local storage. Keeps the 24 most
// recently used lists, sends at most one write per key at a time (a newer
// request replaces the waiting one), and before the first native call of an
// account imports that account's local lists once per run.
import { commandBound, invokeCommand } from "../../frame/invoke";
import { readJson, removeKey, writeJson } from "../../frame/storage/local";
import { CHAT_KEY_PREFIX, messagesKey, splitMessagesKey, storageKeys } from "./keys";

export type Messages = unknown[];

export interface ChatListEntry {
  chatId: string;
  updatedAt: number | null;
  messageCount?: number;
}

export interface StoreClientDeps {
  invoke: <T>(command: string, args: object) => Promise<T>;
  native: () => boolean;
}

const CACHE_SIZE = 24;
export const IMPORT_BATCH_BYTES = 4 * 1024 * 1024;

interface WriteQueue {
  running: boolean;
  pending: { messages: Messages; waiters: ((stored: boolean) => void)[] } | null;
}

export interface ChatStoreClient {
  read(key: string, keep?: boolean): Promise<Messages>;
  write(key: string, messages: Messages): Promise<boolean>;
  list(account: string): Promise<ChatListEntry[]>;
  clear(accounts: string[]): Promise<void>;
  cached(key: string): Messages | undefined;
}

export function createChatStoreClient(
  deps: StoreClientDeps = { invoke: invokeCommand, native: () => commandBound("chat_store_read") },
): ChatStoreClient {
  const cache = new Map<string, Messages>();
  const queues = new Map<string, WriteQueue>();
  const imports = new Map<string, Promise<void>>();

  const remember = (key: string, messages: Messages) => {
    cache.delete(key);
    cache.set(key, messages);
    while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  };

  // The ids the native store already holds for `account`, or null when it
  // cannot say.
  async function storedIds(account: string): Promise<Set<string> | null> {
    try {
      const answer = await deps.invoke<unknown>("chat_store_list", { account });
      if (!Array.isArray(answer)) return null;
      const ids = new Set<string>();
      for (const entry of answer) {
        const chatId = (entry as { chatId?: unknown } | null)?.chatId;
        if (typeof chatId === "string") ids.add(chatId);
      }
      return ids;
    } catch {
      return null;
    }
  }

  // The store answers the ids of chats it already holds as imported too, so
  // those are left out of the import: their local keys stay. When the store
  // cannot list them nothing is imported this run and every key stays.
  async function importAccount(account: string): Promise<void> {
    const prefix = `${CHAT_KEY_PREFIX}${account}.`;
    const local = storageKeys().filter((key) => key.startsWith(prefix));
    if (local.length === 0) return;
    const present = await storedIds(account);
    if (!present) return;
    const chats: { chatId: string; messages: Messages }[] = [];
    for (const key of local) {
      const split = splitMessagesKey(key);
      if (!split || split.account !== account || present.has(split.chatId)) continue;
      const messages = readJson<unknown>(key, null);
      if (Array.isArray(messages)) chats.push({ chatId: split.chatId, messages });
    }
    let batch: typeof chats = [];
    let size = 0;
    const send = async () => {
      const sent = batch;
      batch = [];
      size = 0;
      const stored = await deps.invoke<unknown>("chat_store_import", { account, chats: sent });
      if (!Array.isArray(stored)) return;
      for (const chatId of stored) if (typeof chatId === "string") removeKey(messagesKey(account, chatId));
    };
    try {
      for (const chat of chats) {
        batch.push(chat);
        size += JSON.stringify(chat).length;
        if (size >= IMPORT_BATCH_BYTES) await send();
      }
      if (batch.length > 0) await send();
    } catch {
      // The keys that were not answered stay for the next start.
    }
  }

  // Every native call of an account waits for that account's one import.
  function imported(account: string): Promise<void> {
    let running = imports.get(account);
    if (!running) {
      running = importAccount(account);
      imports.set(account, running);
    }
    return running;
  }

  async function store(key: string, messages: Messages): Promise<boolean> {
    const split = splitMessagesKey(key);
    if (!split) return false;
    try {
      await imported(split.account);
      const answer = await deps.invoke<unknown>("chat_store_write", {
        account: split.account,
        chatId: split.chatId,
        messages,
      });
      return answer !== false;
    } catch {
      return false;
    }
  }

  async function drain(key: string, queue: WriteQueue): Promise<void> {
    queue.running = true;
    while (queue.pending) {
      const { messages, waiters } = queue.pending;
      queue.pending = null;
      const stored = await store(key, messages);
      for (const waiter of waiters) waiter(stored);
    }
    queue.running = false;
    queues.delete(key);
  }

  return {
    cached: (key) => cache.get(key),

    async read(key, keep = true) {
      const local = () => readJson<unknown>(key, []);
      let messages: unknown = null;
      const split = splitMessagesKey(key);
      if (deps.native() && split) {
        try {
          await imported(split.account);
          messages = await deps.invoke<unknown>("chat_store_read", { account: split.account, chatId: split.chatId });
        } catch {
          messages = local();
        }
      } else {
        messages = local();
      }
      const list = Array.isArray(messages) ? messages : [];
      if (keep) remember(key, list);
      return list;
    },

    write(key, messages) {
      remember(key, messages);
      if (!deps.native()) {
        if (messages.length === 0) {
          removeKey(key);
          return Promise.resolve(true);
        }
        return Promise.resolve(writeJson(key, messages));
      }
      let queue = queues.get(key);
      if (!queue) {
        queue = { running: false, pending: null };
        queues.set(key, queue);
      }
      const q = queue;
      return new Promise<boolean>((resolve) => {
        if (q.pending) {
          q.pending.messages = messages;
          q.pending.waiters.push(resolve);
        } else {
          q.pending = { messages, waiters: [resolve] };
        }
        if (!q.running) void drain(key, q);
      });
    },

    async list(account) {
      if (!deps.native()) {
        const prefix = `${CHAT_KEY_PREFIX}${account}.`;
        return storageKeys()
          .filter((key) => key.startsWith(prefix) && splitMessagesKey(key)?.account === account)
          .map((key) => ({ chatId: splitMessagesKey(key)!.chatId, updatedAt: null }));
      }
      try {
        await imported(account);
        const answer = await deps.invoke<unknown>("chat_store_list", { account });
        return Array.isArray(answer) ? (answer as ChatListEntry[]) : [];
      } catch {
        return [];
      }
    },

    async clear(accounts) {
      cache.clear();
      for (const account of new Set(accounts)) {
        if (!deps.native()) continue;
        try {
          await deps.invoke("chat_store_clear", { account });
        } catch {
          // Nothing more to do for an account the store refuses.
        }
      }
    },
  };
}

let shared: ChatStoreClient | null = null;

// The client every view uses.
export function chatStore(): ChatStoreClient {
  shared ??= createChatStoreClient();
  return shared;
}
