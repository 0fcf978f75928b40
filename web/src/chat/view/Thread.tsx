// The thread of a chat: the messages with their actions, a reply drawn from
// its streamed markup (text as Markdown, reasoning and activity through the
// activity rows), compaction entries, the turn navigation and
// the chat summary. Every action is a callback of the chat engine's owner.
import { memo, type ReactElement, useMemo, useRef, useState } from "react";
import { ActivityRows } from "../activity";
import { progressLine, STREAM_TEXTS, workStream } from "../activity/groups";
import { answerText } from "../markup/read";
import type { AssistantMessage, ChatMessage, CompactionEntry, UserMessage } from "../messages";
import { Markdown } from "./Markdown";
import { ReplyFooter } from "./ReplyFooter";
import { answerStart, emptyReplyText, firstSeenId, taskPlan, touchedFiles, turns } from "./reply";
import { StreamRenderers, type ExecItem, type RenderItem } from "./stream";
import { type ChatSummary, type ContextUse, SummaryPanel } from "./SummaryPanel";
import "./texts";
import { failedRows, progressNotes, streamOutcome } from "./work";
import { shownText } from "../../frame/errors/shown";

export const COMPACTION_NOTE = "Сообщения выше сохранены и остаются в переписке — модели вместо них отправляется эта сводка.";
export const MODEL_SEES_FROM = "Дальше — то, что видит модель";

export interface ThreadActions {
  onCopy?: (text: string) => void | Promise<void>;
  onEdit: (message: UserMessage) => void;
  // `feedback` is null when the same choice was made again (it clears).
  onFeedback: (message: AssistantMessage, feedback: "up" | "down" | null) => void;
  onFork: (message: AssistantMessage) => void;
  onRetry: (message: AssistantMessage) => void;
  onRetryWithLimit: (message: AssistantMessage) => void;
}

export interface ThreadProps extends ThreadActions {
  messages: readonly ChatMessage[];
  // The reply that is streaming now, if any.
  streamingId?: string | null;
  account: string;
  chatId: string;
}

// A clipboard that refuses the write (no permission, the window not focused)
// copies nothing; the refusal is not left to surface as the page's error.
const copyText = (actions: ThreadActions, text: string) => {
  void Promise.resolve(actions.onCopy?.(text)).catch(() => {});
};

const messageAnchor = (id: string) => `chat-message-${id}`;

function UserBubble({ message, actions }: { message: UserMessage; actions: ThreadActions }) {
  return (
    <article className="chat-message chat-message--user" id={messageAnchor(message.id)} data-message-id={message.id}>
      <div className="chat-message__text" data-message-body="">
        {message.content}
      </div>
      <div className="chat-message__actions">
        <button type="button" onClick={() => copyText(actions, message.content)}>
          Копировать
        </button>
        <button type="button" onClick={() => actions.onEdit(message)}>
          Изменить
        </button>
      </div>
    </article>
  );
}

const PLAN_MARKS = { done: "✓", in_progress: "→", pending: "·" } as const;

// Reasoning is a row of its group, live while its tag is open. The item is
// kept per place and text, so a settled one keeps its identity.
const reasoningItems = new WeakMap<RenderItem, ExecItem>();
function reasoningItem(item: Extract<RenderItem, { kind: "reasoning" }>, index: number, streaming: boolean): ExecItem {
  const live = streaming && !item.closed;
  const kept = reasoningItems.get(item);
  if (kept && (kept.status === "inProgress") === live) return kept;
  const made: ExecItem = { id: `reasoning-${index}`, kind: "reasoning", text: item.text, status: live ? "inProgress" : "completed" };
  reasoningItems.set(item, made);
  return made;
}

// Groups whose items, state and run did not change are not drawn again.
const Rows = memo(ActivityRows);

const sameItems = (a: readonly ExecItem[] | undefined, b: readonly ExecItem[]) =>
  a !== undefined && a.length === b.length && a.every((item, index) => item === b[index]);

// A reply's items in order; consecutive activity items form one group of
// rows. A group whose items did not change keeps its list, so its rows are
// not drawn again while later deltas arrive. The part from the start to the
// last activity is the reply's work stream: once the reply is finished it
// folds under "Работал" with its closing line, staying open when the work
// failed or was stopped. The fold is drawn while streaming too (open, its
// header hidden), so the groups inside keep their identity when it ends.
function ReplyBody({ message, items, streaming, run }: { message: AssistantMessage; items: readonly RenderItem[]; streaming: boolean; run: unknown }) {
  const groups = useRef<ExecItem[][]>([]);
  const [foldOpen, setFoldOpen] = useState<boolean | null>(null);
  const parts: { node: ReactElement; text?: string; key: string }[] = [];
  const work: ExecItem[] = [];
  let lastWork = -1;
  let group: ExecItem[] = [];
  let groupIndex = 0;
  const flush = (next: number) => {
    if (group.length === 0) return;
    const kept = groups.current[groupIndex];
    const list = sameItems(kept, group) ? kept : group;
    groups.current[groupIndex] = list;
    parts.push({ key: `rows-${groupIndex}`, node: <Rows key={`rows-${groupIndex}`} items={list} streaming={streaming} run={run} /> });
    const proseFollows = items.slice(next).some((item) => item.kind === "text" && item.text.trim() !== "");
    const line = progressLine(progressNotes(list), proseFollows);
    if (line) parts.push({ key: `progress-${groupIndex}`, node: <p key={`progress-${groupIndex}`} className="activity-progress-line">{line}</p> });
    lastWork = parts.length - 1;
    groupIndex += 1;
    group = [];
  };
  items.forEach((item, index) => {
    if (item.kind === "exec") {
      group.push(item.item);
      work.push(item.item);
      return;
    }
    if (item.kind === "reasoning") {
      group.push(reasoningItem(item, index, streaming));
      return;
    }
    flush(index);
    if (item.kind === "text") parts.push({ key: `text-${index}`, text: item.text, node: <Markdown key={`text-${index}`} source={item.text} /> });
    else if (item.kind === "progress")
      parts.push({
        key: `tasks-${index}`,
        node: (
          <ul key={`tasks-${index}`} className="chat-progress">
            {item.tasks.map((task) => (
              <li key={task.id} data-status={task.status}>
                {PLAN_MARKS[task.status]} {task.title}
              </li>
            ))}
          </ul>
        ),
      });
  });
  flush(items.length);
  if (lastWork < 0) return <>{parts.map((part) => part.node)}</>;
  const stream = parts.slice(0, lastWork + 1).map((part) =>
    part.text === undefined ? (
      part.node
    ) : (
      <div key={part.key} className="chat-work__result">
        <span className="chat-work__label">{STREAM_TEXTS.intermediate}</span>
        {part.node}
      </div>
    ),
  );
  const fold = workStream(streamOutcome(message), message.duration ?? 0, failedRows(work));
  const shown = streaming || (foldOpen ?? fold.open);
  return (
    <>
      <details key="work" className="chat-work" open={shown} data-outcome={streaming ? undefined : streamOutcome(message)}>
        <summary
          className="chat-work__header"
          hidden={streaming}
          onClick={(e) => {
            e.preventDefault();
            setFoldOpen(!shown);
          }}
        >
          {fold.title}
        </summary>
        {stream}
        {!streaming && fold.closing ? <p className="chat-work__closing">{fold.closing}</p> : null}
      </details>
      {parts.slice(lastWork + 1).map((part) => part.node)}
    </>
  );
}

interface ReplyProps {
  message: AssistantMessage;
  items: readonly RenderItem[];
  streaming: boolean;
  actions: ThreadActions;
}

const Reply = memo(function Reply({ message, items, streaming, actions }: ReplyProps) {
  const empty = streaming || message.isError || message.isCancelled ? null : emptyReplyText(items);
  const failed = !streaming && (message.isError === true || empty !== null);
  const feedback = (value: "up" | "down") => actions.onFeedback(message, message.feedback === value ? null : value);
  return (
    <article
      className="chat-message chat-message--assistant"
      id={messageAnchor(message.id)}
      data-message-id={message.id}
      aria-busy={streaming || undefined}
    >
      <ReplyBody message={message} items={items} streaming={streaming} run={message.agentRun} />
      {empty !== null ? <p className="chat-message__empty">{empty}</p> : null}
      {message.isError && message.errorMessage ? <p className="chat-message__error">{shownText(message.errorMessage)}</p> : null}
      {streaming ? null : <ReplyFooter message={message} items={items} />}
      {streaming ? null : (
        <div className="chat-message__actions">
          <button type="button" onClick={() => copyText(actions, answerText(message.content))}>
            Копировать
          </button>
          <button type="button" aria-pressed={message.feedback === "up"} onClick={() => feedback("up")}>
            Нравится
          </button>
          <button type="button" aria-pressed={message.feedback === "down"} onClick={() => feedback("down")}>
            Не нравится
          </button>
          <button type="button" onClick={() => actions.onFork(message)}>
            Ответвить чат отсюда
          </button>
          {failed ? (
            <button type="button" onClick={() => actions.onRetry(message)}>
              Повторить
            </button>
          ) : null}
          {failed && message.outputLimitReached ? (
            <button type="button" onClick={() => actions.onRetryWithLimit(message)}>
              Повторить с лимитом
            </button>
          ) : null}
        </div>
      )}
    </article>
  );
});

function Compaction({ entry }: { entry: CompactionEntry }) {
  return (
    <article className="chat-compaction" id={messageAnchor(entry.id)} data-message-id={entry.id}>
      <details>
        <summary>
          <span>Сжатая история</span> · <span>свёрнуто сообщений: {entry.replacedCount}</span>
        </summary>
        {entry.focus ? (
          <p className="chat-compaction__focus">
            <span>Фокус</span>: {entry.focus}
          </p>
        ) : null}
        <Markdown source={entry.content} />
      </details>
      <p className="chat-compaction__note">{COMPACTION_NOTE}</p>
    </article>
  );
}

function TurnNavigation({ messages, itemsOf }: { messages: readonly ChatMessage[]; itemsOf: (m: AssistantMessage) => readonly RenderItem[] }) {
  const list = turns(messages);
  if (list.length <= 1) return null;
  return (
    // A workbench drawer over the thread stays below this strip.
    <nav className="chat-turns" aria-label="Навигация по чату" data-drawer-keep="">
      <ol>
        {list.map(({ user, reply }, index) => {
          const files = reply ? touchedFiles(itemsOf(reply)) : [];
          const preview = [user.content, answerStart(reply), files.length > 0 ? files.join(", ") : ""].filter((part) => part !== "").join("\n\n");
          return (
            <li key={user.id}>
              <a
                href={`#${messageAnchor(user.id)}`}
                title={preview}
                onClick={(event) => {
                  event.preventDefault();
                  document.getElementById(messageAnchor(user.id))?.scrollIntoView({ block: "start" });
                }}
              >
                {index + 1}. {Array.from(user.content).slice(0, 60).join("")}
              </a>
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

function contextUse(messages: readonly ChatMessage[]): ContextUse | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = messages[i];
    if (message.role !== "assistant") continue;
    const budget = message.contextBudget;
    if (budget && typeof budget === "object") return budget as ContextUse;
  }
  return null;
}

function chatSummary(messages: readonly ChatMessage[], itemsOf: (m: AssistantMessage) => readonly RenderItem[]): ChatSummary {
  const summary: ChatSummary = { plan: null, results: [], sources: [], changes: [], files: [], context: contextUse(messages) };
  const add = (list: string[], value: string) => {
    if (value !== "" && !list.includes(value)) list.push(value);
  };
  for (const message of messages) {
    if (message.role === "user") {
      for (const attachment of message.attachments ?? []) add(summary.files, attachment.originalPath ?? attachment.name);
      continue;
    }
    if (message.role !== "assistant") continue;
    const items = itemsOf(message);
    summary.plan = taskPlan(items) ?? summary.plan;
    for (const path of touchedFiles(items)) add(summary.changes, path);
    for (const entry of items) {
      if (entry.kind !== "exec") continue;
      const { command, target } = entry.item;
      if ((command === "web_fetch" || command === "web_search" || command === "source_read") && typeof target === "string") add(summary.sources, target);
      if (command === "document_create" && typeof target === "string") add(summary.results, target);
    }
  }
  return summary;
}

export function Thread(props: ThreadProps) {
  const { messages, streamingId, account, chatId } = props;
  const renderers = useRef(new StreamRenderers()).current;
  const itemsOf = (message: AssistantMessage) => renderers.items(message.id, message.content);
  // Stable callbacks, so replies that did not change are not drawn again
  // when the owner passes new functions.
  const latest = useRef<ThreadActions>(props);
  latest.current = props;
  const actions = useMemo<ThreadActions>(
    () => ({
      onCopy: (text) => (latest.current.onCopy ? latest.current.onCopy(text) : navigator.clipboard?.writeText(text)),
      onEdit: (message) => latest.current.onEdit(message),
      onFeedback: (message, value) => latest.current.onFeedback(message, value),
      onFork: (message) => latest.current.onFork(message),
      onRetry: (message) => latest.current.onRetry(message),
      onRetryWithLimit: (message) => latest.current.onRetryWithLimit(message),
    }),
    [],
  );
  const seenFrom = firstSeenId(messages);
  const summary = useMemo(() => chatSummary(messages, itemsOf), [messages]);

  return (
    <div className="chat-thread">
      <TurnNavigation messages={messages} itemsOf={itemsOf} />
      <div className="chat-thread__messages">
        {messages.map((message) => {
          const marker = message.id === seenFrom ? (
            <div key={`seen-${message.id}`} className="chat-thread__seen">
              {MODEL_SEES_FROM}
            </div>
          ) : null;
          let body: ReactElement;
          if (message.role === "user") body = <UserBubble key={message.id} message={message} actions={actions} />;
          else if (message.role === "compaction") body = <Compaction key={message.id} entry={message} />;
          else
            body = (
              <Reply key={message.id} message={message} items={itemsOf(message)} streaming={message.id === streamingId} actions={actions} />
            );
          return marker ? [marker, body] : body;
        })}
      </div>
      <SummaryPanel account={account} chatId={chatId} summary={summary} />
    </div>
  );
}
