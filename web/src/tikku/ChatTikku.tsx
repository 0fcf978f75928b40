// The mascot's place in an open chat: reads what the director needs from the
// chat (messages, the run's activity items, the engine's phase, the approval
// queue, the project folder), turns the composer's DOM events into signals,
// and loads the figure's chunk only once a figure may be drawn.
import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { activityItems, answerText } from "../chat/markup/read";
import type { ChatMessage } from "../chat/messages";
import { runQuestion } from "../chat/chat-view/run-state";
import { chatPlace } from "../chat/chat-view/context";
import { readChatPreferences } from "../chat/sessions/preferences";
import { approvalQueue } from "../chat/tools/approvals/queue";
import { invokeCommand } from "../frame/invoke";
import { useSettings } from "../settings/view/controls";
import type { TikkuChat, TikkuExec } from "./director/types";
import { tikkuClock } from "./clock";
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

// The executions of a reply, from its activity items: an item's later
// records (output pieces, its end) update the first.
export function execsOf(content: string): TikkuExec[] {
  const byId = new Map<string, TikkuExec>();
  for (const item of activityItems(content)) {
    const id = String(item.id ?? "");
    const was = byId.get(id);
    const kind = text(item.kind) ?? was?.kind;
    if (kind !== "tool" && kind !== "command") continue;
    const args = item.args && typeof item.args === "object" ? (item.args as Record<string, unknown>) : was?.input;
    const output = text(item.output) ?? (text(item.outputDelta) !== undefined ? (was?.output ?? "") + text(item.outputDelta) : was?.output);
    byId.set(id, {
      kind,
      id,
      status: text(item.status) ?? was?.status ?? "inProgress",
      command: text(item.command) ?? was?.command,
      target: text(item.target) ?? was?.target,
      output,
      cwd: text(item.cwd) ?? text(args?.cwd) ?? was?.cwd,
      input: args,
    });
  }
  return [...byId.values()];
}

// While a reply streams, its markup is read again at most every 250 ms (a
// long reply's markup is read whole each time); the end of the stream is
// read at once.
const READ_EVERY_MS = 250;
function useReplyReading(content: string, streaming: boolean): { execs: TikkuExec[]; bodyStarted: boolean } {
  const read = useRef<{ content: string | null; at: number; execs: TikkuExec[]; bodyStarted: boolean }>({ content: null, at: 0, execs: [], bodyStarted: false });
  const [, again] = useReducer((n: number) => n + 1, 0);
  const now = tikkuClock.now();
  const last = read.current;
  const due = !streaming || last.content === null || now - last.at >= READ_EVERY_MS;
  if (last.content !== content && due) {
    read.current = { content, at: now, execs: execsOf(content), bodyStarted: streaming && answerText(content).trim() !== "" };
  }
  const stale = read.current.content !== content;
  const waitMs = read.current.at + READ_EVERY_MS - now;
  useEffect(() => (stale ? tikkuClock.after(waitMs, again) : undefined), [stale, waitMs]);
  return read.current;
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

// With the mascot switched off nothing is read or listened to.
export function ChatTikku(props: ChatTikkuProps) {
  const settings = useSettings();
  if (settings.tikku.mode === "off") return null;
  return <MascotOfChat {...props} mode={settings.tikku.mode} motion={settings.tikku.motion} />;
}

function MascotOfChat({ account, chatId, messages, streaming, phase, root, mode, motion }: ChatTikkuProps & { mode: "always" | "working"; motion: "system" | "reduced" }) {
  useComposerSignals(chatId, root);
  const place = chatPlace(chatId);
  const projectPath = place.projectName !== null ? (place.folder ?? undefined) : undefined;
  const projectEmpty = useProjectEmpty(projectPath);
  const awaitingKind = useAwaiting(chatId);
  const last = [...messages].reverse().find((m) => m.role === "assistant");
  const content = last?.role === "assistant" ? last.content : "";
  const { execs, bodyStarted } = useReplyReading(content, streaming);
  // The chat's model, read from its stored preferences when no reply runs.
  const modelId = useMemo(() => readChatPreferences(account, chatId).modelId ?? undefined, [account, chatId, streaming, messages.length]);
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
    modelId,
  };
  // The chunk loads once something may be drawn, and then stays.
  const [wanted, setWanted] = useState(false);
  const field = useCallback(() => root.current?.querySelector(".composer")?.getBoundingClientRect() ?? null, [root]);
  const mayDraw = (mode === "always" || streaming || chat.awaiting || (chat.empty && (!introShown() || projectEmpty === true)));
  useEffect(() => {
    if (mayDraw) setWanted(true);
  }, [mayDraw]);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <TikkuStage chat={chat} motion={motion} field={field} />
    </Suspense>
  );
}
