// The one chats store of the interface, following the account key: every
// account change loads that account's lists and starts its one-time import
// into the native chat store.
import { useSyncExternalStore } from "react";
import { currentAccountKey, subscribeAccountKey } from "../../frame/account";
import { commandBound } from "../../frame/invoke";
import { readSettings } from "../../settings/store";
import { subscribeAttention } from "./attention";
import { classifyAtStart } from "./classify";
import { type ChatsStore, createChatsStore } from "./store";
import { chatStore } from "./store-client";

let shared: ChatsStore | null = null;

export function chatsStore(): ChatsStore {
  if (shared) return shared;
  const store = createChatsStore({
    messages: chatStore(),
    native: () => commandBound("chat_store_read"),
    currentAccount: currentAccountKey,
  });
  const load = (account: string | null) => {
    store.load(account);
    if (account !== null && commandBound("chat_store_list")) void chatStore().list(account);
    if (account !== null && readSettings().code.classifySessions) void classifyAtStart(store, chatStore());
  };
  load(currentAccountKey());
  subscribeAccountKey(load);
  shared = store;
  return store;
}

export function useChats() {
  const store = chatsStore();
  return useSyncExternalStore(store.subscribe, store.getState);
}

// One chat's record; re-renders only when that record changes.
export function useChatSession(chatId: string) {
  const store = chatsStore();
  return useSyncExternalStore(store.subscribe, () => store.getState().sessions.find((s) => s.id === chatId));
}

let attentionTick = 0;
const bumpAttention = (listener: () => void) =>
  subscribeAttention(() => {
    attentionTick += 1;
    listener();
  });

// Re-renders on every live attention change.
export function useAttentionTick(): number {
  return useSyncExternalStore(bumpAttention, () => attentionTick);
}
