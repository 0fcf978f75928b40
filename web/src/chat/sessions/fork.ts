// Forking a chat: the messages up to and including a chosen one go to a
// new chat that keeps the record's settings under a "branch" title.
import { attentionOf } from "./attention";
import { messagesKey } from "./keys";
import { readChatPreferences } from "./preferences";
import { NEW_CHAT_TITLE, newChatId } from "./records";
import type { ChatsStore } from "./store";
import type { ChatStoreClient } from "./store-client";

// Answers the new chat's id, or null when the chat is running or the copy
// could not be stored.
export async function forkChat(
  store: ChatsStore,
  messages: ChatStoreClient,
  chatId: string,
  upToIndex: number,
  now = Date.now(),
): Promise<string | null> {
  const { account, sessions } = store.getState();
  const session = sessions.find((s) => s.id === chatId);
  if (account === null || !session || attentionOf(account, chatId) === "running") return null;
  const list = await messages.read(messagesKey(account, chatId));
  const id = newChatId(now);
  if (!(await messages.write(messagesKey(account, id), list.slice(0, upToIndex + 1)))) return null;
  const { id: _id, createdAt: _c, updatedAt: _u, state: _s, pullRequest: _p, archived: _a, ...kept } = session;
  const preferences = readChatPreferences(account, chatId, session);
  store.commitChat(id, {
    ...kept,
    title: `${session.title || NEW_CHAT_TITLE} · ветка`,
    permission: preferences.permission,
    ...(preferences.modelId ? { modelId: preferences.modelId } : {}),
    createdAt: now,
    updatedAt: now,
  });
  store.selectChat(id);
  return id;
}
