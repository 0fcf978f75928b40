// Consecutive rows of steps, reasoning and phases form one group with a
// collapsed header; the folded work stream of a finished reply.
import { changedFiles, counted, formatDuration, pluralForm } from "./plural";
import { awaitsApproval, rowOf, ROW_TEXTS } from "./rows";
import { bucketOf, toolRule, type Bucket } from "./tools";
import type { ExecItem } from "./types";

const STANDALONE = new Set(["steering", "question", "progress"]);

export function groupable(item: ExecItem): boolean {
  return !STANDALONE.has(item.kind);
}

// Consecutive reasoning items of a group become one: texts joined, tokens
// and durations added.
export function mergeReasoning(items: ExecItem[]): ExecItem[] {
  const out: ExecItem[] = [];
  for (const item of items) {
    const last = out[out.length - 1];
    if (item.kind === "reasoning" && last?.kind === "reasoning") {
      out[out.length - 1] = {
        ...last,
        text: [last.text, item.text].filter((t) => t).join("\n\n"),
        tokens: last.tokens !== undefined || item.tokens !== undefined ? (last.tokens ?? 0) + (item.tokens ?? 0) : undefined,
        durationMs: last.durationMs !== undefined || item.durationMs !== undefined ? (last.durationMs ?? 0) + (item.durationMs ?? 0) : undefined,
        status: item.status,
      };
    } else out.push(item);
  }
  return out;
}

export type Entry = { group: ExecItem[] } | { single: ExecItem };

// Items cut into groups and the standalone rows between them.
export function groupItems(items: ExecItem[]): Entry[] {
  const entries: Entry[] = [];
  let current: ExecItem[] | null = null;
  for (const item of items) {
    if (!groupable(item)) {
      current = null;
      entries.push({ single: item });
      continue;
    }
    if (!current) {
      current = [];
      entries.push({ group: current });
    }
    current.push(item);
  }
  return entries.map((entry) => ("group" in entry ? { group: mergeReasoning(entry.group) } : entry));
}

// The bucket an item counts in; null for a call that waits for the user's
// approval (nothing ran yet) and for a file change that failed or was
// refused (no file changed).
function bucketOfItem(item: ExecItem): Bucket | "reasoning" | "phase" | null {
  if (item.kind === "reasoning" || item.kind === "phase") return item.kind;
  if (awaitsApproval(item)) return null;
  if (item.kind === "command") return "command";
  const rule = toolRule(typeof item.command === "string" ? item.command : "");
  const bucket = rule ? bucketOf(rule.kind) : "other";
  return bucket === "change" && item.status === "failed" ? null : bucket;
}

// The header of a group none of whose rows counts: what its last row says.
function uncountedHeader(items: ExecItem[]): string {
  const last = items[items.length - 1];
  if (!last) return "";
  return awaitsApproval(last) ? ROW_TEXTS.waitingApproval : rowOf(last, false).label;
}

// The collapsed header of a group: counts joined by ", ", only the first
// part capitalised; only phases read "Определение и проверка задачи".
export function groupHeader(items: ExecItem[]): string {
  const counts: Record<Bucket, number> = { command: 0, read: 0, change: 0, search: 0, other: 0 };
  let reasoningMs = 0;
  let reasoning = false;
  let phases = 0;
  const uncounted: ExecItem[] = [];
  for (const item of items) {
    const bucket = bucketOfItem(item);
    if (bucket === null) uncounted.push(item);
    else if (bucket === "reasoning") {
      reasoning = true;
      reasoningMs += item.durationMs ?? 0;
    } else if (bucket === "phase") phases += 1;
    else counts[bucket] += 1;
  }
  const parts: string[] = [];
  if (counts.command) parts.push(`выполнено ${counted(counts.command, "команда", "команды", "команд")}`);
  if (counts.read) parts.push(`прочитано ${counted(counts.read, "файл", "файла", "файлов")}`);
  if (counts.change) parts.push(changedFiles(counts.change));
  if (counts.search) parts.push(`выполнено ${counted(counts.search, "поиск", "поиска", "поисков")}`);
  if (counts.other) parts.push(`использовано ${counted(counts.other, "инструмент", "инструмента", "инструментов")}`);
  if (reasoning) parts.push(reasoningMs > 0 ? `размышлял ${formatDuration(reasoningMs / 1000)}` : "размышлял");
  if (parts.length === 0) return phases > 0 ? "Определение и проверка задачи" : uncountedHeader(uncounted);
  const header = parts.join(", ");
  return header.charAt(0).toUpperCase() + header.slice(1);
}

// The progress line after a run of steps: the notes of the last three
// completed steps, unless prose follows.
export function progressLine(notes: string[], proseFollows: boolean): string | null {
  if (proseFollows) return null;
  const shown = notes.filter((note) => note.trim() !== "").slice(-3);
  return shown.length > 0 ? shown.join(" · ") : null;
}

export type StreamOutcome = "completed" | "failed" | "stopped" | "question";

export interface WorkStream {
  title: string;
  open: boolean;
  closing: string | null;
}

export const STREAM_TEXTS = {
  waitingAnswer: "Ожидает вашего ответа",
  failed: "Работа прервалась",
  stopped: "Работа остановлена",
  intermediate: "Промежуточный результат",
} as const;

// The fold of a finished reply's work: "Работал" and its duration, marked
// when it failed or stopped (then it stays open), and its closing line.
export function workStream(outcome: StreamOutcome, seconds: number, failedRows: number): WorkStream {
  const duration = formatDuration(seconds);
  const mark = outcome === "failed" ? " · с ошибкой" : outcome === "stopped" ? " · остановлено" : "";
  const errors = failedRows > 0 ? ` · Ошибок: ${failedRows}` : "";
  let closing: string | null = null;
  if (outcome === "question") closing = STREAM_TEXTS.waitingAnswer;
  else if (outcome === "failed") closing = `${STREAM_TEXTS.failed} за ${duration}${errors}`;
  else if (outcome === "stopped") closing = `${STREAM_TEXTS.stopped} за ${duration}${errors}`;
  return { title: `Работал ${duration}${mark}`, open: outcome === "failed" || outcome === "stopped", closing };
}

// Usage of a reply: duration, output tokens, model calls.
export function usageLine(usage: { durationMs?: number; outputTokens?: number; modelCalls?: number }): string {
  const parts: string[] = [];
  if (typeof usage.durationMs === "number") parts.push(formatDuration(usage.durationMs / 1000));
  if (typeof usage.outputTokens === "number") parts.push(counted(usage.outputTokens, "токен", "токена", "токенов"));
  if (typeof usage.modelCalls === "number") parts.push(`${usage.modelCalls} ${pluralForm(usage.modelCalls, "вызов", "вызова", "вызовов")} модели`);
  return parts.join(" · ");
}
