// What a chat row shows of a chat's attention once the seen markers are
// applied, and the marking itself: a chat that is visible, loaded and
// focused marks its current "done" or "error" state (and a persisted
// failure) as seen, and a seen state is not shown again.
import { useEffect, useRef } from "react";
import type { ChatMessage } from "../messages";
import {
  attentionMarker,
  attentionOf,
  isSeen,
  liveMarker,
  markSeen,
  setAttention,
  subscribeAttention,
  type AttentionState,
} from "./attention";
import type { ChatSession, PersistedChatState } from "./records";

// The live states a reading marks seen; the others last while they hold.
const READ_STATES = new Set<AttentionState>(["done", "error"]);

// A persisted failure is named by the chat's version.
export const failureMarker = (session: Pick<ChatSession, "updatedAt">) => attentionMarker("failed", [session.updatedAt]);

export function shownLive(account: string, chatId: string): AttentionState | null {
  const state = attentionOf(account, chatId);
  if (state === null || !READ_STATES.has(state)) return state;
  const marker = liveMarker(account, chatId);
  return marker !== null && isSeen(account, chatId, marker) ? null : state;
}

export function shownPersisted(account: string | null, session: ChatSession): PersistedChatState | null {
  if (session.state !== "failed" || account === null) return session.state;
  return isSeen(account, session.id, failureMarker(session)) ? null : session.state;
}

// Marks what the chat shows as seen; nothing already seen is written again.
export function markChatRead(account: string, chatId: string, session: ChatSession | undefined): void {
  const marker = liveMarker(account, chatId);
  const state = attentionOf(account, chatId);
  if (state !== null && READ_STATES.has(state) && marker !== null && !isSeen(account, chatId, marker)) markSeen(account, chatId, marker);
  if (session?.state === "failed" && !isSeen(account, chatId, failureMarker(session))) markSeen(account, chatId, failureMarker(session));
}

// The identity of a reply for its seen marker: its id, start time, run,
// question and interruption ids.
export function replyIdentity(message: ChatMessage | undefined): unknown[] {
  if (message?.role !== "assistant") return [];
  const run = (message.agentRun ?? {}) as {
    runId?: unknown;
    interaction?: { questionId?: unknown } | null;
    questions?: { id?: unknown }[];
    interruption?: { id?: unknown } | null;
  };
  const question = run.interaction?.questionId ?? run.questions?.at(-1)?.id ?? null;
  return [message.id, message.generationStartedAt ?? message.timestamp, run.runId ?? null, question, run.interruption?.id ?? null];
}

// The attention a finished reply leaves: "error" for a failed one, "done"
// for one that completed; a stopped reply leaves none.
export function replyAttention(message: ChatMessage | undefined): AttentionState | null {
  if (message?.role !== "assistant" || message.isCancelled) return null;
  return message.isError ? "error" : "done";
}

const beingRead = () => document.visibilityState === "visible" && document.hasFocus();

// The open chat: "running" while its reply streams, then the state the
// reply left; whatever it shows is marked seen while the chat is read
// (the window visible and focused, the messages loaded).
export function useChatAttention(
  account: string,
  chatId: string,
  reply: { streaming: boolean; last: ChatMessage | undefined; loaded: boolean },
  session: ChatSession | undefined,
): void {
  const { streaming, last, loaded } = reply;
  const current = useRef(session);
  current.current = session;
  const lastReply = useRef(last);
  lastReply.current = last;
  const failure = session?.state === "failed" ? failureMarker(session) : null;

  // Only the start and the end of a stream change the state: an approval
  // asked meanwhile keeps its own.
  useEffect(() => {
    if (!loaded) return;
    const state = attentionOf(account, chatId);
    if (streaming && state !== "permission") setAttention(account, chatId, "running");
    else if (!streaming && state === "running") setAttention(account, chatId, replyAttention(lastReply.current), replyIdentity(lastReply.current));
  }, [account, chatId, loaded, streaming]);

  // A chat closed while its reply streams no longer tells it runs.
  useEffect(
    () => () => {
      if (attentionOf(account, chatId) === "running") setAttention(account, chatId, null);
    },
    [account, chatId],
  );

  useEffect(() => {
    if (!loaded) return;
    const read = () => {
      if (beingRead()) markChatRead(account, chatId, current.current);
    };
    read();
    const stop = subscribeAttention(read);
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", read);
    return () => {
      stop();
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", read);
    };
  }, [account, chatId, loaded, failure]);
}
