// The open chat's composer with what belongs to the chat: its model (the
// menu's choice kept in the chat's preferences, so the next send uses it),
// the reasoning effort, the context guard and the context indicator of the
// chosen model, and the permission menu (kept in the chat's preferences and
// carried by the next turn). A send also commits the chat to the chat list,
// so a draft chat becomes a listed one with its first message.
import "./composer-bar.css";
import { useEffect, useMemo, useReducer, useState } from "react";
import { Composer, type ComposerProps } from "../composer";
import type { ChatMessage } from "../messages";
import { readChatPreferences, writeChatPreferences } from "../sessions/preferences";
import { chatsStore, useChats } from "../sessions/shared";
import type { ListSnapshot, ModelListStore } from "../../models/list-store";
import { splitModelId } from "../../models/providers";
import { modelServices } from "../../models/service";
import { contextIndicator, readEffort, sendCommit, writeEffort } from "./composer-state";

type Passed = Omit<
  ComposerProps,
  "account" | "model" | "effort" | "guard" | "contextText" | "permission" | "onPermissionChange"
>;

export interface ComposerBarProps extends Passed {
  account: string;
  chatId: string;
  messages: readonly ChatMessage[];
  // The model list; the page's own by default.
  modelStore?: ModelListStore;
}

// The merged model list while the composer shows (it refreshes meanwhile).
function useModelList(store: ModelListStore): ListSnapshot {
  const [snapshot, setSnapshot] = useState(() => store.current());
  useEffect(() => store.subscribe(setSnapshot), [store]);
  return snapshot;
}

export function ComposerBar(props: ComposerBarProps) {
  const { account, chatId, messages, modelStore, onSend, ...passed } = props;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const chats = useChats();
  const store = useMemo(() => modelStore ?? modelServices().store, [modelStore]);
  const list = useModelList(store);
  const prefs = readChatPreferences(account, chatId);
  const entry = list.models.find((m) => m.id === prefs.modelId) ?? null;
  const session = chats.sessions.find((s) => s.id === chatId);
  const contextWindow = entry?.context_size ?? null;
  const effort = readEffort(account, chatId);

  const send: ComposerProps["onSend"] = (text, attachments) => {
    chatsStore().commitChat(chatId, sendCommit(session, text, readChatPreferences(account, chatId), Date.now()));
    onSend(text, attachments);
  };

  return (
    <div className="composer-bar-host">
      <Composer
        {...passed}
        account={account}
        onSend={send}
        permission={prefs.permission}
        onPermissionChange={(permission) => {
          writeChatPreferences(account, chatId, { permission });
          redraw();
        }}
        model={{
          selectedId: prefs.modelId,
          label: entry?.name ?? (prefs.modelId ? splitModelId(prefs.modelId).model : undefined),
          store,
          onSelect: (modelId) => {
            writeChatPreferences(account, chatId, { modelId });
            redraw();
          },
        }}
        effort={{
          value: effort,
          declared: entry?.supportedReasoningEfforts ?? [],
          onChange: (value) => {
            writeEffort(account, chatId, value);
            redraw();
          },
        }}
        guard={entry ? { window: entry.context_size, modelName: entry.name } : null}
        contextText={contextIndicator(messages, contextWindow) ?? undefined}
      />
    </div>
  );
}
