// Classification at start: with the setting on, up to 60 chats that have no
// persisted state are read (without filling the cache) and get the state of
// their last message.
import { persistedState } from "./attention";
import { messagesKey } from "./keys";
import type { ChatsStore } from "./store";
import type { ChatStoreClient } from "./store-client";

export const CLASSIFY_LIMIT = 60;

export async function classifyAtStart(store: ChatsStore, messages: ChatStoreClient): Promise<void> {
  const { account, sessions } = store.getState();
  if (account === null) return;
  const unclassified = sessions.filter((s) => s.state === null).slice(0, CLASSIFY_LIMIT);
  for (const session of unclassified) {
    const list = await messages.read(messagesKey(account, session.id), false);
    if (store.getState().account !== account) return;
    const state = persistedState(list);
    if (state !== null) store.updateChat(session.id, { state }, false);
  }
}
