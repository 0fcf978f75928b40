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

// Adds activity items to the executions by id: an item's later records
// (output parts, its end) update its first.
function mergeItems(byId: Map<string, TikkuExec>, items: readonly Record<string, unknown>[]): void {
  for (const item of items) {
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
}

export function execsOf(content: string): TikkuExec[] {
  const byId = new Map<string, TikkuExec>();
  mergeItems(byId, activityItems(content));
  return [...byId.values()];
}

const ITEM_END = "</zendrik-exec>";

// What the mascot has read of a reply. A streaming reply only grows, so a
// later read parses only what came after the last finished item (no tag is
// open there); a reply that changed otherwise is read whole.
export interface ReplyReading {
  content: string;
  readUpTo: number;
  byId: Map<string, TikkuExec>;
  execs: TikkuExec[];
  bodyStarted: boolean;
}

export function readReply(previous: ReplyReading | null, content: string, streaming: boolean): ReplyReading {
  const grows = previous !== null && content.length >= previous.content.length && content.startsWith(previous.content);
  const from = grows ? previous.readUpTo : 0;
  const byId = new Map(grows ? previous.byId : []);
  const tail = content.slice(from);
  const items = activityItems(tail);
  const lastEnd = tail.lastIndexOf(ITEM_END);
  const bodyStarted = streaming && ((grows && previous.bodyStarted) || answerText(content).trim() !== "");
  // Nothing new finished: the same executions, so nothing downstream changes.
  if (grows && items.length === 0 && lastEnd < 0) return { ...previous, content, bodyStarted };
  mergeItems(byId, items);
  return { content, readUpTo: lastEnd < 0 ? from : from + lastEnd + ITEM_END.length, byId, execs: [...byId.values()], bodyStarted };
}

// While a reply streams, its markup is read again at most every 250 ms; the
// end of the stream is read at once.
const READ_EVERY_MS = 250;
function useReplyReading(content: string, streaming: boolean): { execs: TikkuExec[]; bodyStarted: boolean } {
  const read = useRef<{ reading: ReplyReading | null; at: number }>({ reading: null, at: 0 });
  const [, again] = useReducer((n: number) => n + 1, 0);
  const now = tikkuClock.now();
  const last = read.current;
  const due = !streaming || last.reading === null || now - last.at >= READ_EVERY_MS;
  if (last.reading?.content !== content && due) read.current = { reading: readReply(last.reading, content, streaming), at: now };
  const stale = read.current.reading?.content !== content;
  const waitMs = read.current.at + READ_EVERY_MS - now;
  useEffect(() => (stale ? tikkuClock.after(waitMs, again) : undefined), [stale, waitMs]);
  return read.current.reading ?? { execs: [], bodyStarted: false };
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
      if (!inComposer(target) || !element.contains(target as Node)) return;
      if (target instanceof HTMLInputElement && target.type === "file") {
        const count = target.files?.length ?? 0;
        if (count > 0) emitTikkuSignal(chatId, "attached", count);
      } else if (target instanceof HTMLTextAreaElement) emitTikkuSignal(chatId, "typing");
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
    // Typing is heard on the document, after the composer's own handler has
    // taken the keystroke: a mascot drawn again from inside the field's
    // input event, before that handler, could put the field's previous
    // value back and lose the character.
    const page = element.ownerDocument;
    page.addEventListener("input", input);
    page.addEventListener("change", input);
    element.addEventListener("dragenter", over);
    element.addEventListener("dragleave", leave);
    element.addEventListener("drop", drop, true);
    return () => {
      page.removeEventListener("input", input);
      page.removeEventListener("change", input);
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
  const awaiting = awaitingKind !== null || question;
  const lastFailed = last?.role === "assistant" && last.isError === true && !streaming;
  const empty = messages.length === 0;
  const phaseStage = phase === "loading" ? "loading" : null;
  // The same input keeps the same object: the stage draws again only when
  // something it reads has changed, not on every draw of a streaming reply.
  const chat = useMemo<Omit<TikkuChat, "introShown" | "projectHinted">>(
    () => ({
      mode,
      chatId,
      empty,
      projectPath,
      projectEmpty,
      streaming,
      phaseStage,
      bodyStarted,
      execs,
      awaiting,
      awaitingKind: awaitingKind ?? (question ? "permission" : null),
      lastFailed,
      modelId,
    }),
    [mode, chatId, empty, projectPath, projectEmpty, streaming, phaseStage, bodyStarted, execs, awaiting, awaitingKind, question, lastFailed, modelId],
  );
  // The chunk loads once something may be drawn, and then stays.
  const [wanted, setWanted] = useState(false);
  const field = useCallback(() => root.current?.querySelector(".composer")?.getBoundingClientRect() ?? null, [root]);
  const mayDraw = mode === "always" || streaming || awaiting || (empty && (!introShown() || projectEmpty === true));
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
