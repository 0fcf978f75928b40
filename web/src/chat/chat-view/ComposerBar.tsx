// The open chat's composer with what belongs to the chat: its model (the
// menu's choice kept in the chat's preferences, so the next send uses it),
// the reasoning effort, the context guard and the context indicator of the
// chosen model, the permission menu (kept in the chat's preferences and
// carried by the next turn), "@file:" offers from the chat's project folder
// and "/compact". A send also commits the chat to the chat list, so a draft
// chat becomes a listed one with its first message.
import "./composer-bar.css";
import "./composer-texts";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { Composer, type ComposerProps } from "../composer";
import type { ChatMessage } from "../messages";
import { readChatPreferences, writeChatPreferences } from "../sessions/preferences";
import { chatsStore, useChats } from "../sessions/shared";
import type { ListSnapshot, ModelListStore } from "../../models/list-store";
import { splitModelId } from "../../models/providers";
import { modelServices } from "../../models/service";
import { chatFolder, chatOffersAt, compactCommand, listFolder, type FolderEntry } from "./offers";
import { contextIndicator, readEffort, reasoningKind, sendCommit, writeEffort } from "./composer-state";
import { chooseSkill, knownSkills, refreshSkills } from "../mcp/service";
import { skillOffers, takeSkillCommand } from "../skills/slash";
import type { OfferMatch } from "../composer/offers";
import type { SkillEntry } from "../skills/list";
import { desktopBridge } from "../../frame/bridge/install";
import { readSettings } from "../../settings/store";
import { chatGuard, type MachineMemory } from "./runtime-growth";
import { NextTaskLimits } from "./NextTaskLimits";

// The fixed "/" commands, then the chat's skills.
function withSkillOffers(match: OfferMatch | null, text: string, caret: number, skills: readonly SkillEntry[]): OfferMatch | null {
  const extra = skillOffers(text.slice(0, caret), skills);
  if (!extra.length) return match;
  if (!match) return { offers: extra, start: 0, end: caret };
  return match.start === 0 ? { ...match, offers: [...match.offers, ...extra] } : match;
}

type Passed = Omit<
  ComposerProps,
  "account" | "model" | "effort" | "guard" | "contextText" | "permission" | "onPermissionChange" | "offersFor"
>;

export interface ComposerBarProps extends Passed {
  account: string;
  chatId: string;
  messages: readonly ChatMessage[];
  // "/compact" with its focus.
  onCompact?(focus: string | null): void;
  // The model list; the page's own by default.
  modelStore?: ModelListStore;
  // False for a chat kept outside the chat list (a side chat): its sends
  // commit nothing to the list.
  listed?: boolean;
}

// The merged model list while the composer shows (it refreshes meanwhile).
function useModelList(store: ModelListStore): ListSnapshot {
  const [snapshot, setSnapshot] = useState(() => store.current());
  useEffect(() => store.subscribe(setSnapshot), [store]);
  return snapshot;
}

// The machine's memory while a model of the local runtime is chosen: what
// the offer to raise the runtime's window is bounded by.
function useRuntimeMemory(provider: string | null): MachineMemory | null {
  const [memory, setMemory] = useState<MachineMemory | null>(null);
  useEffect(() => {
    setMemory(null);
    const read = desktopBridge()?.machineMemory;
    if (provider !== "kavorent" || !read) return;
    let gone = false;
    void Promise.resolve(read())
      .then((answer) => !gone && setMemory((answer ?? null) as MachineMemory | null))
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [provider]);
  return memory;
}

// The entries of the chat's project folder, read folder by folder as the
// "@file:" offers reach them.
function useFolderListing(root: string | null) {
  const listings = useRef(new Map<string, readonly FolderEntry[]>());
  const asked = useRef(new Set<string>());
  const [version, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    listings.current = new Map();
    asked.current = new Set();
    bump();
  }, [root]);
  const listed = useCallback(
    (folder: string) => {
      const known = listings.current.get(folder);
      if (known || root === null || asked.current.has(folder)) return known;
      asked.current.add(folder);
      void listFolder(root, folder)
        .catch(() => [] as FolderEntry[])
        .then((entries) => {
          listings.current.set(folder, entries);
          bump();
        });
      return undefined;
    },
    [root],
  );
  return { listed, version };
}

export function ComposerBar(props: ComposerBarProps) {
  const { account, chatId, messages, onCompact, modelStore, onSend, listed: inList = true, ...passed } = props;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const chats = useChats();
  const store = useMemo(() => modelStore ?? modelServices().store, [modelStore]);
  const list = useModelList(store);
  const prefs = readChatPreferences(account, chatId);
  const entry = list.models.find((m) => m.id === prefs.modelId) ?? null;
  const session = chats.sessions.find((s) => s.id === chatId);
  const folder = chatFolder(session, chats.projects);
  const { listed, version } = useFolderListing(folder);
  useEffect(() => void refreshSkills(folder), [folder]);
  const offersFor = useMemo(
    () => (text: string, caret: number) => withSkillOffers(chatOffersAt(text, caret, folder !== null, listed), text, caret, knownSkills(folder)),
    // A new listing makes a new function, so open offers are recomputed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [folder, listed, version],
  );
  const contextWindow = entry?.context_size ?? null;
  const memory = useRuntimeMemory(entry?.provider ?? null);
  const effort = readEffort(account, chatId);

  const send: ComposerProps["onSend"] = (text, attachments) => {
    const compact = attachments.length === 0 ? compactCommand(text) : null;
    if (compact) {
      onCompact?.(compact.focus);
      return;
    }
    // A leading skill command chooses the skill for this turn.
    const chosen = takeSkillCommand(text, knownSkills(folder));
    if (chosen) {
      chooseSkill(chatId, chosen.skill);
      if (!chosen.rest && attachments.length === 0) return;
      text = chosen.rest;
    }
    // A refused send (the chat's folder not ready yet) keeps the text and
    // lists nothing.
    if (onSend(text, attachments) === false) return false;
    if (inList) chatsStore().commitChat(chatId, sendCommit(session, text, readChatPreferences(account, chatId), Date.now()));
  };

  return (
    <div className="composer-bar-host">
      <Composer
        {...passed}
        account={account}
        attachTarget={chatId}
        chatId={chatId}
        folder={folder}
        onSend={send}
        offersFor={offersFor}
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
          kind: reasoningKind(entry),
          onChange: (value) => {
            writeEffort(account, chatId, value);
            redraw();
          },
        }}
        guard={entry ? chatGuard(entry, readSettings(), messages, memory) : null}
        contextText={contextIndicator(messages, contextWindow) ?? undefined}
      />
      <div className="composer-bar__below">
        <NextTaskLimits account={account} chatId={chatId} />
      </div>
    </div>
  );
}
