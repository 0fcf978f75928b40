// What the thread reads from a reply's items: its answer state, the files
// its run touched, and the turns of a chat for the navigation strip.
import type { AssistantMessage, ChatMessage, UserMessage } from "../messages";
import { answerText } from "../markup/read";
import type { ExecItem, ProgressTask, RenderItem } from "./stream";

export const EMPTY_REPLY = {
  nothing: "Модель не вернула ответ. Нажмите «Повторить».",
  reasoningOnly: "Модель закончила ход одним рассуждением, без ответа. Нажмите «Повторить» или уменьшите усилие рассуждения.",
  toolsOnly: "Модель поработала инструментами, но не написала ответ. Нажмите «Повторить».",
} as const;

// Why a finished reply has no text, or null when it has some (or is still
// streaming, failed or was stopped, which say so themselves).
export function emptyReplyText(items: readonly RenderItem[]): string | null {
  if (items.some((item) => item.kind === "text" && item.text.trim() !== "")) return null;
  if (items.some((item) => item.kind === "exec")) return EMPTY_REPLY.toolsOnly;
  if (items.some((item) => item.kind === "reasoning" && item.text.trim() !== "")) return EMPTY_REPLY.reasoningOnly;
  return EMPTY_REPLY.nothing;
}

const WRITE_COMMANDS = new Set(["project_write_file", "project_edit_file"]);

function itemPath(item: ExecItem): string | null {
  if (typeof item.target === "string" && item.target !== "") return item.target;
  const args = item.args;
  if (args && typeof args === "object") {
    const path = (args as Record<string, unknown>).path;
    if (typeof path === "string" && path !== "") return path;
  }
  return null;
}

// Files a reply's run wrote or edited, in the order first touched.
export function touchedFiles(items: readonly RenderItem[]): string[] {
  const files: string[] = [];
  for (const entry of items) {
    if (entry.kind !== "exec") continue;
    const { item } = entry;
    if (typeof item.command !== "string" || !WRITE_COMMANDS.has(item.command) || item.status === "failed") continue;
    const path = itemPath(item);
    if (path !== null && !files.includes(path)) files.push(path);
  }
  return files;
}

// The newest task list of a reply.
export function taskPlan(items: readonly RenderItem[]): ProgressTask[] | null {
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i];
    if (item.kind === "progress") return item.tasks;
  }
  return null;
}

export interface Turn {
  user: UserMessage;
  reply: AssistantMessage | null;
}

// Each user message with the reply that follows it.
export function turns(messages: readonly ChatMessage[]): Turn[] {
  const out: Turn[] = [];
  for (const message of messages) {
    if (message.role === "user") out.push({ user: message, reply: null });
    else if (message.role === "assistant" && out.length > 0 && out[out.length - 1].reply === null) out[out.length - 1].reply = message;
  }
  return out;
}

// The start of an answer, for a hover preview.
export function answerStart(reply: AssistantMessage | null, limit = 160): string {
  if (!reply) return "";
  const chars = Array.from(answerText(reply.content).replace(/\s+/g, " ").trim());
  return chars.length > limit ? `${chars.slice(0, limit).join("")}…` : chars.join("");
}

// The id of the first message the model still sees: the one after the
// newest compaction entry, or null without compaction.
export function firstSeenId(messages: readonly ChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    if (messages[i].role === "compaction") return messages[i + 1]?.id ?? null;
  }
  return null;
}
