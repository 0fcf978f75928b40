// The mascot's place in an open chat: reads what the director needs from the
// chat (messages, the run's activity items, the engine's phase, the approval
// queue, the project folder), turns the composer's DOM events into signals,
// and loads the figure's chunk only once a figure may be drawn.
import { lazy, Suspense, useEffect, useMemo, useState, useSyncExternalStore, type RefObject } from "react";
import { activityItems, answerText } from "../chat/markup/read";
import type { ChatMessage } from "../chat/messages";
import { runQuestion } from "../chat/chat-view/run-state";
import { chatPlace } from "../chat/chat-view/context";
import { readChatPreferences } from "../chat/sessions/preferences";
import { approvalQueue } from "../chat/tools/approvals/queue";
import { invokeCommand } from "../frame/invoke";
import { useSettings } from "../settings/view/controls";
import type { TikkuChat, TikkuExec } from "./director/types";
import { emitTikkuSignal } from "./signals";
import { introShown } from "./stage/once";

const TikkuStage = lazy(() => import("./stage/TikkuStage"));

export interface ChatTikkuProps {
  account: string;
  chatId: string;
  messages: readonly ChatMessage[];
  streaming: boolean;
  phase: string | null;
  // The chat view's root: the composer inside it sends the signals.
  root: RefObject<HTMLElement | null>;
}

const text = (value: unknown) => (typeof value === "string" ? value : undefined);

// The executions of a reply, from its activity items.
export function execsOf(content: string): TikkuExec[] {
  return activityItems(content).flatMap((item) => {
    if (item.kind !== "tool" && item.kind !== "command") return [];
    const args = item.args && typeof item.args === "object" ? (item.args as Record<string, unknown>) : undefined;
    return [{ kind: String(item.kind), id: String(item.id ?? ""), status: text(item.status) ?? "inProgress", command: text(item.command), target: text(item.target), output: text(item.output), cwd: text(item.cwd) ?? text(args?.cwd), input: args }];
  });
}

// Whether the project's root folder holds nothing: one listing per project.
const listed = new Map<string, Promise<boolean | undefined>>();
function useProjectEmpty(path: string | undefined): boolean | undefined {
  const [empty, setEmpty] = useState<{ path: string; empty: boolean | undefined } | null>(null);
  useEffect(() => {
    if (!path) return;
    let current = true;
    if (!listed.has(path)) {
      listed.set(
        path,
        invokeCommand<unknown[]>("project_list_dir", { path, relative: "" }).then(
          (entries) => Array.isArray(entries) && entries.length === 0,
          () => undefined,
        ),
      );
    }
    void listed.get(path)?.then((value) => current && setEmpty({ path, empty: value }));
    return () => {
      current = false;
    };
  }, [path]);
  return path && empty?.path === path ? empty.empty : undefined;
}

function useAwaiting(chatId: string): TikkuChat["awaitingKind"] {
  const queue = approvalQueue();
  const asks = useSyncExternalStore(queue.subscribe, () => queue.pending());
  const mine = asks.filter((entry) => entry.ask.chatId === chatId);
  if (mine.length === 0) return null;
  return mine.some((entry) => entry.ask.kind === "fileChange") ? "review" : "permission";
}

// Typing, dragging files over and dropping or picking them become signals.
function useComposerSignals(chatId: string, root: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const inComposer = (target: EventTarget | null) => target instanceof Element && target.closest(".composer") !== null;
    const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
    const input = (event: Event) => {
      const target = event.target;
      if (!inComposer(target)) return;
      if (target instanceof HTMLInputElement && target.type === "file") {
        const count = target.files?.length ?? 0;
        if (count > 0) emitTikkuSignal(chatId, "attached", count);
      } else emitTikkuSignal(chatId, "typing");
    };
    const over = (event: DragEvent) => hasFiles(event) && emitTikkuSignal(chatId, "drag", true);
    const leave = (event: DragEvent) => {
      if (event.relatedTarget === null || !element.contains(event.relatedTarget as Node)) emitTikkuSignal(chatId, "drag", false);
    };
    const drop = (event: DragEvent) => {
      const count = event.dataTransfer?.files.length ?? 0;
      if (count > 0) emitTikkuSignal(chatId, "attached", count);
      else emitTikkuSignal(chatId, "drag", false);
    };
    element.addEventListener("input", input);
    element.addEventListener("change", input);
    element.addEventListener("dragenter", over);
    element.addEventListener("dragleave", leave);
    element.addEventListener("drop", drop, true);
    return () => {
      element.removeEventListener("input", input);
      element.removeEventListener("change", input);
      element.removeEventListener("dragenter", over);
      element.removeEventListener("dragleave", leave);
      element.removeEventListener("drop", drop, true);
    };
  }, [chatId, root]);
}

export function ChatTikku({ account, chatId, messages, streaming, phase, root }: ChatTikkuProps) {
  const settings = useSettings();
  const mode = settings.tikku.mode;
  useComposerSignals(chatId, root);
  const place = chatPlace(chatId);
  const projectPath = place.projectName !== null ? (place.folder ?? undefined) : undefined;
  const projectEmpty = useProjectEmpty(mode === "off" ? undefined : projectPath);
  const awaitingKind = useAwaiting(chatId);
  const last = [...messages].reverse().find((m) => m.role === "assistant");
  const content = last?.role === "assistant" ? last.content : "";
  const execs = useMemo(() => execsOf(content), [content]);
  const bodyStarted = useMemo(() => streaming && answerText(content).trim() !== "", [streaming, content]);
  const question = runQuestion(messages) !== null;
  const chat: Omit<TikkuChat, "introShown" | "projectHinted"> = {
    mode,
    chatId,
    empty: messages.length === 0,
    projectPath,
    projectEmpty,
    streaming,
    phaseStage: phase === "loading" ? "loading" : null,
    bodyStarted,
    execs,
    awaiting: awaitingKind !== null || question,
    awaitingKind: awaitingKind ?? (question ? "permission" : null),
    lastFailed: last?.role === "assistant" && last.isError === true && !streaming,
    modelId: readChatPreferences(account, chatId).modelId ?? undefined,
  };
  // The chunk loads once something may be drawn, and then stays.
  const [wanted, setWanted] = useState(false);
  const mayDraw = mode !== "off" && (mode === "always" || streaming || chat.awaiting || (chat.empty && (!introShown() || projectEmpty === true)));
  useEffect(() => {
    if (mayDraw) setWanted(true);
  }, [mayDraw]);
  if (!wanted || mode === "off") return null;
  const field = () => root.current?.querySelector(".composer")?.getBoundingClientRect() ?? null;
  return (
    <Suspense fallback={null}>
      <TikkuStage chat={chat} motion={settings.tikku.motion} field={field} />
    </Suspense>
  );
}
