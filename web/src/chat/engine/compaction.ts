// Compaction of a chat's history: which older messages are summarised, how
// they are split into parts that fit the model window, the prompt of each
// part and how the part summaries are joined.
import { safetyMargin } from "../../models/call/fit";
import { messageTokens } from "../../models/call/tokens";
import { answerText } from "../markup/read";
import type { ChatMessage } from "../messages";

export const MIN_MESSAGES = 6;
const KEEP_SHARE = 0.35;
const MIN_KEEP_CHARS = 2_000;

const textOf = (m: ChatMessage) => (m.role === "user" ? (m.apiContent ?? m.content) : m.role === "assistant" ? answerText(m.content) : m.content);

export interface CompactionPlan {
  // Messages [start, end) are summarised; the entry goes in at `end`.
  start: number;
  end: number;
  source: ChatMessage[];
}

// The part to summarise: everything before the newest messages that fit in
// 35 % of the character budget (at least 2,000), from the last compaction
// entry on (which the summary covers too). Nothing with fewer than six
// messages, and the cut never falls right after a user message.
export function planCompaction(messages: readonly ChatMessage[], charBudget: number): CompactionPlan | null {
  let start = 0;
  messages.forEach((m, i) => {
    if (m.role === "compaction") start = i;
  });
  if (messages.length - start < MIN_MESSAGES) return null;
  const keep = Math.max(MIN_KEEP_CHARS, charBudget * KEEP_SHARE);
  let end = messages.length;
  let used = 0;
  while (end > start && used + textOf(messages[end - 1]).length <= keep) {
    used += textOf(messages[end - 1]).length;
    end -= 1;
  }
  while (end > start && messages[end - 1].role === "user") end -= 1;
  const source = messages.slice(start, end);
  if (source.length === 0 || source.every((m) => m.role === "compaction")) return null;
  return { start, end, source };
}

// What one part's summary request may hold: the model window, whether the
// model step estimates tokens at the local providers' rate, and the focus
// that goes into every part's prompt.
export interface PartLimit {
  window: number;
  local: boolean;
  focus: string | null;
}

// Groups that begin at each user message, packed in order into parts whose
// summary request fits the window by the model step's own token estimate
// (a group that does not fit alone is a part of its own).
export function splitParts(source: readonly ChatMessage[], limit: PartLimit): ChatMessage[][] {
  const groups: ChatMessage[][] = [];
  for (const m of source) {
    if (m.role === "user" || groups.length === 0) groups.push([m]);
    else groups[groups.length - 1].push(m);
  }
  const room = partTokens(limit.window);
  const parts: ChatMessage[][] = [];
  for (const group of groups) {
    const joined = parts.length === 0 ? null : [...parts[parts.length - 1], ...group];
    if (joined && requestTokens(joined, limit) <= room) parts[parts.length - 1] = joined;
    else parts.push([...group]);
  }
  return parts;
}

// Maximum output tokens of one part summary: a quarter of the window,
// within 256..4,096.
export const summaryTokens = (windowTokens: number) => Math.min(4_096, Math.max(256, Math.floor(windowTokens / 4)));

// Prompt tokens one part's summary request may take: the window less the
// summary's output reserve and the step's safety margin.
export const partTokens = (windowTokens: number) => windowTokens - summaryTokens(windowTokens) - safetyMargin(windowTokens);

// Tokens of a part's summary request as the model step estimates them: the
// prompt is sent as the one user message.
export const requestTokens = (part: readonly ChatMessage[], limit: PartLimit) =>
  Math.ceil(messageTokens({ role: "user", content: compactionPrompt(part, limit.focus) }, limit.local));

const INSTRUCTION =
  "Задание: составь на русском языке подробный протокол этой части разговора. Сохрани дословно всё, что может понадобиться дальше: " +
  "цели и требования пользователя, принятые решения, имена файлов, пути, команды, числа, ошибки и их причины, результаты проверок, " +
  "открытые вопросы и договорённости. Не добавляй того, чего в диалоге нет. Пиши только протокол, без вступления.";

export function compactionPrompt(part: readonly ChatMessage[], focus: string | null): string {
  const paragraphs = part.map((m) => {
    if (m.role === "compaction") return `[Краткое содержание ещё более ранней части разговора — его тоже нужно учесть]\n${m.content}`;
    return `${m.role === "user" ? "Пользователь" : "Ассистент"}: ${textOf(m)}`;
  });
  const instruction = focus?.trim() ? `${INSTRUCTION}\nОсобое внимание удели: ${focus.trim()}` : INSTRUCTION;
  return ["Ниже приведена часть диалога. После неё — задание.", "=== НАЧАЛО ДИАЛОГА ===", ...paragraphs, "=== КОНЕЦ ДИАЛОГА ===", instruction].join("\n\n");
}

export function joinSummaries(summaries: readonly string[]): string {
  if (summaries.length === 1) return summaries[0].trim();
  return summaries.map((s, i) => `— часть ${i + 1} из ${summaries.length} —\n${s.trim()}`).join("\n\n");
}
