// The open chat: its messages (the thread with the reply's activity rows),
// the run's status line and the composer, all driven by one chat engine
// made for this chat. Loaded in its own chunk the first time a chat opens.
import { useEffect, useReducer, useRef, useState } from "react";
import { createChatEngine, type ChatEngine } from "../engine";
import { StatusLine } from "../activity";
import { Thread } from "../view";
import { chatStore } from "../sessions/store-client";
import { useChatSession } from "../sessions/shared";
import { useChatAttention } from "../sessions/unread";
import { messagesKey } from "../sessions/keys";
import type { ChatMessage, UserMessage } from "../messages";
import { desktopBridge } from "../../frame/bridge/install";
import { chatSession, type ChatBridge } from "./deps";
import { pageKernel } from "./page-kernel";
import { attachmentPicker } from "./attach";
import { chatFolder, useFolderGate, type ChatFolder } from "./folder";
import { chatPlace, setWorkingFolder } from "./context";
import { EditDock } from "./EditDock";
import { ChatSearch, useChatSearch } from "./ChatSearch";
import { askedBy, forkFrom, resendEdited } from "./ThreadActions";
import { useStreamStart } from "./stream-start";
import "./thread.css";
import { RunPanels } from "./RunPanels";
import { startRecovery } from "./recovery";
import { ComposerBar } from "./ComposerBar";
import { ChatTikku } from "../../tikku/ChatTikku";
import { emitTikkuSignal } from "../../tikku/signals";

export interface ChatViewProps {
  account: string;
  chatId: string;
}

// Builds the chat's engine once its stored messages and the kernel client
// are at hand; the engine flushes its pending writes when the chat closes.
interface Opened {
  engine: ChatEngine;
  prepare(): Promise<void>;
  folder: ChatFolder;
}

function useChatEngine(account: string, chatId: string, draw: () => void): Opened | null {
  const [engine, setEngine] = useState<Opened | null>(null);
  const drawRef = useRef(draw);
  drawRef.current = draw;
  useEffect(() => {
    let made: ChatEngine | null = null;
    let closed = false;
    let stopRecovery = () => undefined as void;
    const bridge = (desktopBridge() ?? {}) as ChatBridge;
    const folder = chatFolder({ account, chatId, bridge, projectFolder: () => chatPlace(chatId).folder, onChange: () => drawRef.current() });
    void folder.ready.then((path) => setWorkingFolder(chatId, path));
    const stored = chatStore()
      .read(messagesKey(account, chatId))
      .catch(() => [] as unknown);
    void Promise.all([stored, pageKernel(bridge)]).then(([messages, client]) => {
      if (closed) return;
      const session = chatSession({
        account,
        chatId,
        bridge,
        kernel: client,
        messages: Array.isArray(messages) ? (messages as ChatMessage[]) : [],
        draw: () => drawRef.current(),
        folder,
      });
      made = createChatEngine(session.deps);
      session.bind(made);
      if (client) stopRecovery = startRecovery(made, client, session, () => drawRef.current());
      setEngine({ engine: made, prepare: session.prepare, folder });
    });
    return () => {
      closed = true;
      stopRecovery();
      void made?.flush();
      setEngine(null);
    };
  }, [account, chatId]);
  return engine;
}

export default function ChatView({ account, chatId }: ChatViewProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const opened = useChatEngine(account, chatId, redraw);
  const startedAt = useStreamStart(opened?.engine.state.isStreaming === true);
  // A send waits for the model's endpoint; a second Enter meanwhile is
  // ignored, as one is while the reply streams.
  const preparing = useRef(false);
  const folderGate = useFolderGate(opened?.folder);
  const [editing, setEditing] = useState<UserMessage | null>(null);
  const search = useChatSearch();
  const session = useChatSession(chatId);
  const messages = opened?.engine.state.messages;
  const root = useRef<HTMLDivElement>(null);
  useChatAttention(
    account,
    chatId,
    { streaming: opened?.engine.state.isStreaming === true, last: messages?.at(-1), loaded: opened !== null },
    session,
  );
  if (!opened) return <div className="chat-view chat-view--loading" aria-busy="true" />;
  const { engine, prepare } = opened;
  const state = engine.state;
  const retry = (replyId: string, raiseLimit = false) => {
    const asked = askedBy(state.messages, replyId);
    if (asked) void engine.retry(asked, replyId, { raiseLimit });
  };
  const streaming = state.messages.find((m) => m.id === state.streamingId);
  return (
    <div className="chat-view" data-chat-id={chatId} ref={root}>
      {/* The part of the chat a workbench drawer may cover, down to its bottom: the composer below stays clear. */}
      <div className="chat-view__thread" data-drawer-cover="">
        <Thread
          messages={state.messages}
          streamingId={state.streamingId}
          account={account}
          chatId={chatId}
          onCopy={(text) => navigator.clipboard?.writeText(text)}
          onEdit={setEditing}
          onFeedback={(message, feedback) => engine.updateMessage(message.id, { feedback: feedback ?? undefined })}
          onFork={(message) => void forkFrom(engine, chatId, message.id)}
          onRetry={(message) => retry(message.id)}
          onRetryWithLimit={(message) => retry(message.id, true)}
        />
      </div>
      {editing ? (
        <EditDock
          key={editing.id}
          message={editing}
          busy={state.isStreaming}
          onCancel={() => setEditing(null)}
          onSend={(text) => {
            setEditing(null);
            void prepare().then(() => resendEdited(engine, editing, text));
          }}
        />
      ) : null}
      {state.isStreaming ? (
        <StatusLine startedAt={startedAt} run={streaming?.role === "assistant" ? streaming.agentRun : undefined} />
      ) : null}
      <RunPanels engine={engine} account={account} chatId={chatId}>
      <ComposerBar
        account={account}
        chatId={chatId}
        messages={state.messages}
        onCompact={(focus) => void engine.compact(focus)}
        streaming={state.isStreaming}
        canSteer={state.canSteer}
        steeringBusy={state.steeringBusy}
        error={folderGate.error ?? state.error}
        pick={attachmentPicker(account)}
        onSend={(text, attachments) => {
          if (!folderGate.admit()) return false;
          if (preparing.current) return;
          preparing.current = true;
          void prepare()
            .finally(() => (preparing.current = false))
            .then(() => engine.send(text, { attachments }));
        }}
        onStop={() => (emitTikkuSignal(chatId, "cancel"), void engine.stop())}
        onSteer={(text) => void engine.steer(text)}
      />
      </RunPanels>
      <ChatTikku account={account} chatId={chatId} messages={state.messages} streaming={state.isStreaming} phase={state.phase} root={root} />
      {search.open ? <ChatSearch version={state.messages} onClose={search.close} /> : null}
    </div>
  );
}
