// The conversation part of the model input: repeated failed attempts
// dropped, the history after the last compaction entry with the activity
// markup stripped, newest first until the character budget, and the list of
// the conversation's recently finished commands and tools.
import { activityItems, answerText } from "../markup/read";
import type { AssistantMessage, ChatMessage } from "../messages";
import { ENGINE_TEXTS } from "./texts";

export interface InputMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

export const DEFAULT_CHAR_BUDGET = 16_000;
const SHORT_REPLY = 20;
const DONE_ITEMS = 12;
const DONE_CHARS = 4_000;
const DONE_OUTPUT = 400;

const userText = (m: ChatMessage) => (m.role === "user" ? (m.apiContent ?? m.content) : "");
const operations = (m: AssistantMessage) => Number((m.agentRun as { operationCount?: unknown } | undefined)?.operationCount ?? 0) + activityItems(m.content).length;

// A user turn whose replies all failed without any operation, followed by a
// user turn with the same text, is an attempt the user repeated: it is left
// out of the history.
export function dropFailedAttempts(messages: readonly ChatMessage[]): ChatMessage[] {
  const turns: ChatMessage[][] = [];
  for (const message of messages) {
    if (message.role === "user" || turns.length === 0) turns.push([message]);
    else turns[turns.length - 1].push(message);
  }
  const kept: ChatMessage[] = [];
  turns.forEach((turn, i) => {
    const [head, ...replies] = turn;
    const next = turns[i + 1]?.[0];
    const failed =
      head.role === "user" &&
      next?.role === "user" &&
      userText(head).trim() === userText(next).trim() &&
      replies.length > 0 &&
      replies.every((r) => r.role === "assistant" && r.isError === true && operations(r) === 0);
    if (!failed) kept.push(...turn);
  });
  return kept;
}

interface RunRecord {
  questions?: { question?: unknown; text?: unknown; answer?: unknown }[];
  steering?: { text?: unknown; status?: unknown }[];
}

// One stored message as the model sees it: none, one or several messages.
function inputOf(message: ChatMessage): InputMessage[] {
  if (message.role === "compaction") return [{ role: "system", content: `${ENGINE_TEXTS.summaryHeading}\n${message.content}` }];
  if (message.role === "user") return [{ role: "user", content: userText(message) }];
  const out: InputMessage[] = [];
  const run = (message.agentRun ?? {}) as RunRecord;
  for (const q of Array.isArray(run.questions) ? run.questions : []) {
    const asked = typeof q.question === "string" ? q.question : typeof q.text === "string" ? q.text : "";
    if (asked && typeof q.answer === "string") out.push({ role: "assistant", content: asked }, { role: "user", content: q.answer });
  }
  for (const s of Array.isArray(run.steering) ? run.steering : []) {
    if (typeof s.text === "string" && s.status !== "pending") out.push({ role: "user", content: s.text });
  }
  const text = answerText(message.content);
  if (text.length >= SHORT_REPLY) out.push({ role: "assistant", content: text });
  return out;
}

// The history after the last compaction entry (the entry itself as a
// summary), newest first until `budget` characters are used.
export function historyInput(messages: readonly ChatMessage[], budget: number): InputMessage[] {
  let start = 0;
  messages.forEach((m, i) => {
    if (m.role === "compaction") start = i;
  });
  const source = dropFailedAttempts(messages.slice(start));
  const out: InputMessage[] = [];
  let used = 0;
  for (let i = source.length - 1; i >= 0; i -= 1) {
    const part = inputOf(source[i]);
    const size = part.reduce((n, m) => n + m.content.length, 0);
    if (used + size > budget) break;
    used += size;
    out.unshift(...part);
  }
  return out;
}

// "What has been done": the newest finished command and tool items first.
export function doneList(messages: readonly ChatMessage[]): string | null {
  const items: Record<string, unknown>[] = [];
  for (const m of messages) {
    if (m.role !== "assistant") continue;
    for (const item of activityItems(m.content)) {
      if ((item.kind === "tool" || item.kind === "command") && (item.status === "completed" || item.status === "failed")) items.push(item);
    }
  }
  if (items.length === 0) return null;
  const newest = items.reverse();
  const lines: string[] = [];
  let size = ENGINE_TEXTS.doneHeading.length;
  let shown = 0;
  for (const item of newest.slice(0, DONE_ITEMS)) {
    const output = typeof item.output === "string" ? item.output.slice(0, DONE_OUTPUT) : "";
    const target = typeof item.target === "string" ? ` ${item.target}` : "";
    const line = `- ${String(item.command ?? item.kind)}${target} (${String(item.status)})${output ? `: ${output}` : ""}`;
    if (size + line.length + 1 > DONE_CHARS) break;
    size += line.length + 1;
    lines.push(line);
    shown += 1;
  }
  const rest = newest.length - shown;
  if (rest > 0) lines.push(`(ещё ${rest} раньше — не показаны)`);
  return [ENGINE_TEXTS.doneHeading, ...lines].join("\n");
}
