// The state block of a step's closing message: how far the run's counters
// have gone, calls repeated without need, tools that keep failing and the
// current plan step, within 375 characters.
import { parseArguments, receiptOf, turnCalls } from "./journal";
import type { Counter, JournalTurn, RunView } from "./types";

export const STATE_LIMIT = 375;
const LABEL_KEYS = ["path", "file_path", "filePath", "query", "url", "command", "pattern", "name", "id"];

const halfUsed = (counter: Counter | undefined) => counter !== undefined && counter.limit > 0 && counter.used * 2 >= counter.limit;
const cut = (text: string, limit: number) => Array.from(text).slice(0, limit).join("");

// The stable text of a call's arguments, so that key order does not hide a
// repeat.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([key, inner]) => `${JSON.stringify(key)}:${canonical(inner)}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

export function callLabel(name: string, args: Record<string, unknown>): string {
  const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : undefined);
  const argument = LABEL_KEYS.map((key) => text(args[key])).find(Boolean) ?? Object.values(args).map(text).find(Boolean);
  return argument === undefined ? name : `${name} ${cut(argument.replace(/\s+/g, " ").trim(), 40)}`;
}

function counterLine(run: RunView): string | undefined {
  const { steps, modelRequests, stalledTurns } = run.counters ?? ({} as RunView["counters"]);
  const parts: string[] = [];
  if (halfUsed(steps)) parts.push(`Шаг ${steps.used} из ${steps.limit}`);
  if (halfUsed(modelRequests)) parts.push(`Запросов к модели: ${modelRequests.used} из ${modelRequests.limit}`);
  if (halfUsed(stalledTurns)) parts.push(`Ходов без нового результата: ${stalledTurns.used} из ${stalledTurns.limit}`);
  return parts.length > 0 ? `${parts.join(". ")}.` : undefined;
}

function repeatLines(turns: readonly JournalTurn[]): string[] {
  const repeats = new Map<string, { label: string; count: number }>();
  for (const turn of turns) {
    for (const call of turnCalls(turn)) {
      if (receiptOf(turn, call.id)?.status !== "succeeded") continue;
      const args = parseArguments(call.arguments);
      const key = `${call.name}\n${canonical(args)}`;
      const entry = repeats.get(key) ?? { label: callLabel(call.name, args), count: 0 };
      entry.count += 1;
      repeats.set(key, entry);
    }
  }
  return [...repeats.values()]
    .filter((entry) => entry.count >= 2)
    .sort((a, b) => b.count - a.count)
    .slice(0, 3)
    .map((entry) => `Повторы: ${entry.label} — ${entry.count}-й раз`);
}

function failureLines(turns: readonly JournalTurn[]): string[] {
  const streaks = new Map<string, number>();
  for (const turn of turns) {
    for (const call of turnCalls(turn)) {
      const status = receiptOf(turn, call.id)?.status;
      streaks.set(call.name, status === "failed" ? (streaks.get(call.name) ?? 0) + 1 : 0);
    }
  }
  return [...streaks].filter(([, count]) => count >= 2).map(([tool, count]) => `Подряд неудачно: ${tool} — ${count}`);
}

function planLine(run: RunView): string | undefined {
  const step = run.task?.plan?.find((entry) => entry.status === "in_progress");
  return step ? `Текущий шаг плана: «${cut(step.title, 120)}».` : undefined;
}

// Empty when there is nothing to say.
export function stateBlock(run: RunView): string {
  const candidates = [counterLine(run), ...repeatLines(run.journal.turns), ...failureLines(run.journal.turns), planLine(run)];
  const lines: string[] = [];
  let length = 0;
  for (const line of candidates) {
    if (line === undefined) continue;
    const added = length + (lines.length > 0 ? 1 : 0) + Array.from(line).length;
    if (added > STATE_LIMIT) break;
    lines.push(line);
    length = added;
  }
  return lines.length > 0 ? `<состояние>\n${lines.join("\n")}\n</состояние>` : "";
}
