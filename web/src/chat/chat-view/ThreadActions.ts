// The thread's own actions on the open chat's engine: a user turn edited and
// sent again from there ("Изменить"), and a new chat branched off after a
// reply ("Ответвить чат отсюда").
import type { ChatEngine } from "../engine";
import type { ChatMessage, UserMessage } from "../messages";
import { forkChat } from "../sessions/fork";
import { messagesKey } from "../sessions/keys";
import { newChatId } from "../sessions/records";
import { chatsStore } from "../sessions/shared";
import type { ChatsStore } from "../sessions/store";
import { chatStore, type ChatStoreClient } from "../sessions/store-client";
import { toast } from "../../frame/toast";
import "./texts";

// The user turn a reply answers: the nearest user message before it.
export function askedBy(messages: readonly ChatMessage[], replyId: string): string | null {
  const at = messages.findIndex((m) => m.id === replyId);
  for (let i = at - 1; i >= 0; i -= 1) if (messages[i].role === "user") return messages[i].id;
  return null;
}

export const THREAD_TEXTS = {
  editTitle: "Изменить сообщение",
  editSend: "Отправить заново",
  editCancel: "Отмена",
  editNote: "Сообщение и всё после него будут заменены новым ответом.",
  forkFailed: "Не удалось ответвить чат",
  forkRunning: "Дождитесь конца ответа или остановите задачу, затем ответвите чат.",
} as const;

type Engine = Pick<ChatEngine, "state" | "send" | "removeMessage" | "endRun">;

const OPEN_RUN_STATES = new Set(["paused", "blocked"]);
const unfinishedRun = (m: ChatMessage) => m.role === "assistant" && OPEN_RUN_STATES.has(String((m.agentRun as { state?: unknown } | undefined)?.state));

// The messages from `id` to the end: the edited turn and what followed it.
export function turnsFrom(messages: readonly ChatMessage[], id: string): ChatMessage[] {
  const at = messages.findIndex((m) => m.id === id);
  return at < 0 ? [] : messages.slice(at);
}

// Sends `text` in place of the user turn `message`: the turn and everything
// after it leave the list, then the new text goes as a new turn with the
// turn's attachments; its sources are found again in the new text. False when nothing was sent (a
// reply is streaming, the text is blank or the turn is gone).
export async function resendEdited(engine: Engine, message: UserMessage, text: string): Promise<boolean> {
  if (engine.state.isStreaming || text.trim() === "") return false;
  const dropped = turnsFrom(engine.state.messages, message.id);
  if (dropped.length === 0) return false;
  // A stopped or waiting task among the replaced replies is ended first:
  // the engine keeps one task per chat, and its reply leaves the list.
  if (dropped.some(unfinishedRun) && !(await engine.endRun())) return false;
  for (const m of dropped) engine.removeMessage(m.id);
  await engine.send(text, {
    attachments: message.attachments && message.attachments.length > 0 ? message.attachments : undefined,
    visionContext: message.visionContext,
  });
  return true;
}

export interface ForkDeps {
  store?: ChatsStore;
  messages?: ChatStoreClient;
  notify?: (title: string, description?: string) => void;
}

// Branches a new chat off after `replyId`: the list as the engine holds it
// is stored first (a debounced write may still be waiting), so the copy
// holds every message up to the reply; a chat not yet in the list joins it;
// the new chat is selected. Answers the new chat's id, or null (told to the
// user).
export async function forkFrom(engine: Engine, chatId: string, replyId: string, deps: ForkDeps = {}): Promise<string | null> {
  const notify = deps.notify ?? ((title, description) => toast({ title, description, variant: "destructive" }));
  if (engine.state.isStreaming) {
    notify(THREAD_TEXTS.forkFailed, THREAD_TEXTS.forkRunning);
    return null;
  }
  const index = engine.state.messages.findIndex((m) => m.id === replyId);
  if (index < 0) return null;
  const store = deps.store ?? chatsStore();
  const messages = deps.messages ?? chatStore();
  const { account, sessions } = store.getState();
  let id: string | null = null;
  if (account !== null && (await messages.write(messagesKey(account, chatId), engine.state.messages))) {
    if (!sessions.some((s) => s.id === chatId)) store.commitChat(chatId, {});
    id = await forkChat(store, messages, chatId, index).catch(() => null);
  }
  if (id === null) notify(THREAD_TEXTS.forkFailed);
  return id;
}

// Branches a new chat of the list off a side chat's reply: the side chat's
// messages up to the reply become the new chat's, titled after the side
// chat; the new chat is selected.
export async function branchToChat(engine: Engine, title: string, replyId: string, deps: ForkDeps = {}): Promise<string | null> {
  const notify = deps.notify ?? ((text, description) => toast({ title: text, description, variant: "destructive" }));
  const index = engine.state.messages.findIndex((m) => m.id === replyId);
  if (engine.state.isStreaming || index < 0) {
    if (engine.state.isStreaming) notify(THREAD_TEXTS.forkFailed, THREAD_TEXTS.forkRunning);
    return null;
  }
  const store = deps.store ?? chatsStore();
  const account = store.getState().account;
  const id = newChatId();
  if (account === null || !(await (deps.messages ?? chatStore()).write(messagesKey(account, id), engine.state.messages.slice(0, index + 1)))) {
    notify(THREAD_TEXTS.forkFailed);
    return null;
  }
  store.commitChat(id, { title: `${title} · ветка` });
  store.selectChat(id);
  return id;
}
