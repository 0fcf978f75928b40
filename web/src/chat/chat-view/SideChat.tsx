// The side chat (a workbench tab, "Новый боковой чат", ⌥⌘S): a second
// conversation beside the open chat, with its own chat engine and message
// list (chat id "side-" + its tab id), sharing the open chat's model, access
// mode and reasoning choice and working in the open chat's folder. Its
// messages are kept in the page's storage under the side-chat key and
// removed when its tab is closed.
import { useEffect, useReducer, useRef, useState } from "react";
import { createChatEngine, type ChatEngine } from "../engine";
import type { KernelClient } from "../kernel/client";
import { Composer } from "../composer";
import { StatusLine } from "../activity";
import { Thread } from "../view";
import type { ChatMessage, UserMessage } from "../messages";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, removeKey, writeJson } from "../../frame/storage/local";
import { desktopBridge } from "../../frame/bridge/install";
import { chatSession, type ChatBridge } from "./deps";
import type { ChatFolder } from "./folder";
import { EditDock } from "./EditDock";
import { askedBy, branchToChat, resendEdited } from "./ThreadActions";
import { useStreamStart } from "./stream-start";
import "./texts";
import "./thread.css";

export const SIDE_CHAT_TEXTS = {
  title: "Боковой чат",
  empty: "Боковой чат — отдельный разговор рядом с основным. Он не видит основной чат.",
  hint: "Модель, доступ и размышления общие с основным чатом; история отдельная.",
} as const;
export const sideChatKey = (account: string, tabId: string) => `${STORAGE_KEYS.sideChat}.${account}.${tabId}`;
export const sideChatId = (tabId: string) => `side-${tabId}`;

const TITLE_KEEP = 27;
const TITLE_MAX = 28;

// The side chat's title: its first user message, whitespace collapsed, cut
// to 27 characters and "…" when longer than 28.
export function sideChatTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((m) => m.role === "user");
  const text = (first?.content ?? "").replace(/\s+/g, " ").trim();
  if (text === "") return SIDE_CHAT_TEXTS.title;
  const chars = Array.from(text);
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_KEEP).join("")}…` : text;
}

// The side chat's list lives in the page's storage, not in the chat store.
const sideStore = {
  write: async (key: string, messages: unknown[]) => {
    if (messages.length > 0) return writeJson(key, messages);
    removeKey(key);
    return true;
  },
};

interface Opened {
  engine: ChatEngine;
  prepare(): Promise<void>;
}

// What a side chat's closing does: stops its reply and drops its history.
export type SideChatCloser = () => void;

export interface SideChatProps {
  account: string;
  // The open chat beside which it is shown.
  chatId: string;
  tabId: string;
  kernel: (bridge: ChatBridge) => Promise<KernelClient | undefined>;
  // The open chat's working folder, where attachment originals go.
  folder?: ChatFolder;
  // A note above the composer (the working folder being prepared).
  note?: string | null;
  onTitle?(title: string): void;
  // Receives the closer once the conversation is open.
  onCloser?(close: SideChatCloser | null): void;
}

export function SideChat({ account, chatId, tabId, kernel, folder, note, onTitle, onCloser }: SideChatProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [editing, setEditing] = useState<UserMessage | null>(null);
  const drawRef = useRef(redraw);
  drawRef.current = redraw;
  const key = sideChatKey(account, tabId);

  useEffect(() => {
    let made: ChatEngine | null = null;
    let closed = false;
    const bridge = (desktopBridge() ?? {}) as ChatBridge;
    void kernel(bridge).then((client) => {
      if (closed) return;
      const session = chatSession({
        account,
        chatId: sideChatId(tabId),
        bridge,
        kernel: client,
        messages: readJson<ChatMessage[]>(key, []),
        draw: () => drawRef.current(),
        settingsChatId: chatId,
        folder,
      });
      made = createChatEngine({ ...session.deps, storageKey: key, store: sideStore });
      setOpened({ engine: made, prepare: session.prepare });
    });
    return () => {
      closed = true;
      void made?.flush();
    };
  }, [account, chatId, tabId, key, kernel, folder]);

  const closerRef = useRef(onCloser);
  closerRef.current = onCloser;
  useEffect(() => {
    if (!opened) return;
    closerRef.current?.(() => {
      if (opened.engine.state.isStreaming) void opened.engine.cancel();
      opened.engine.clear();
      removeKey(key);
    });
    return () => closerRef.current?.(null);
  }, [opened, key]);

  const state = opened?.engine.state;
  const startedAt = useStreamStart(state?.isStreaming === true);
  const messages = state?.messages ?? [];
  const streaming = messages.find((m) => m.id === state?.streamingId);
  const title = sideChatTitle(messages);
  const titleRef = useRef(onTitle);
  titleRef.current = onTitle;
  useEffect(() => titleRef.current?.(title), [title]);
  const send = (run: (engine: ChatEngine) => Promise<unknown>) => {
    if (!opened) return;
    void opened.prepare().then(() => run(opened.engine));
  };

  const retry = (reply: ChatMessage, raiseLimit = false) => {
    const asked = askedBy(messages, reply.id);
    if (asked) send((engine) => engine.retry(asked, reply.id, { raiseLimit }));
  };

  return (
    <aside className="side-chat" aria-label={SIDE_CHAT_TEXTS.title} data-chat-id={sideChatId(tabId)}>
      <div className="side-chat__thread">
        {opened && messages.length === 0 ? <p className="side-chat__empty">{SIDE_CHAT_TEXTS.empty}</p> : null}
        {opened && messages.length > 0 ? (
          <Thread
            messages={messages}
            streamingId={state?.streamingId}
            account={account}
            chatId={sideChatId(tabId)}
            onEdit={setEditing}
            onFeedback={(message, feedback) => opened.engine.updateMessage(message.id, { feedback: feedback ?? undefined })}
            onFork={(message) => void branchToChat(opened.engine, title, message.id)}
            onRetry={retry}
            onRetryWithLimit={(reply) => retry(reply, true)}
          />
        ) : null}
      </div>
      {editing && opened ? (
        <EditDock
          key={editing.id}
          message={editing}
          busy={state?.isStreaming === true}
          onCancel={() => setEditing(null)}
          onSend={(text) => {
            setEditing(null);
            send((engine) => resendEdited(engine, editing, text));
          }}
        />
      ) : null}
      {note ? (
        <p className="side-chat__note" role="status">
          {note}
        </p>
      ) : null}
      {state?.isStreaming ? <StatusLine startedAt={startedAt} run={streaming?.role === "assistant" ? streaming.agentRun : undefined} /> : null}
      <Composer
        account={account}
        streaming={state?.isStreaming === true}
        canSteer={state?.canSteer === true}
        steeringBusy={state?.steeringBusy === true}
        error={state?.error ?? null}
        onSend={(text, attachments) => send((engine) => engine.send(text, { attachments }))}
        onStop={() => void opened?.engine.stop()}
        onSteer={(text) => void opened?.engine.steer(text)}
      />
      <p className="side-chat__hint">{SIDE_CHAT_TEXTS.hint}</p>
    </aside>
  );
}
