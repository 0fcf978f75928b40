// The finished turns of the journal as messages, and the line that tells the
// model how much of the journal it does not see.
import type { ChatMessage } from "../../../models/call/tokens";
import { previewOutput } from "../preview";
import { ERROR_HINTS, errorClass, failureText } from "./hints";
import { StepInputError, type JournalToolCall, type JournalTurn, type RunAnswer, type ToolReceipt } from "./types";

export const COMPACTED_RESULT = 160;

export interface TurnOptions {
  compactionMark: number; // turns with a lower index show short results
  previewSize: number;
  keepsReasoning: boolean; // the provider keeps reasoning between steps
  argumentObjects: boolean; // Ollama takes tool arguments as objects
}

export function parseArguments(args: JournalToolCall["arguments"]): Record<string, unknown> {
  if (typeof args !== "string") return args ?? {};
  try {
    const value: unknown = JSON.parse(args);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function answerText(answer: RunAnswer): string {
  const kind = answer.kind === "confirmation" ? "подтверждение" : "уточнение";
  return `Ответ на ${kind} «${answer.question}»:\n${answer.answer}`;
}

function resultText(receipt: ToolReceipt): string {
  if (receipt.status === "succeeded") return typeof receipt.data === "string" ? receipt.data : JSON.stringify(receipt.data ?? null);
  return failureText(receipt);
}

export function turnCalls(turn: JournalTurn): JournalToolCall[] {
  return turn.steps.flatMap((step) => (step.kind === "model" ? (step.toolCalls ?? []) : []));
}

export function receiptOf(turn: JournalTurn, callId: string): ToolReceipt | undefined {
  for (const step of turn.steps) if (step.kind === "tool" && step.callId === callId) return step.receipt;
  return undefined;
}

const INCOMPLETE = "Журнал запуска неполон: у операции нет подтверждённого результата.";

// One finished turn: the assistant message, one tool message per call and
// the answers given during the turn.
export function turnMessages(turn: JournalTurn, answers: readonly RunAnswer[], options: TurnOptions): ChatMessage[] {
  const model = turn.steps.find((step) => step.kind === "model");
  if (!model || model.kind !== "model") return [];
  const calls = model.toolCalls ?? [];
  const assistant: ChatMessage = { role: "assistant", content: model.content };
  if (options.keepsReasoning && model.reasoning) assistant.reasoning_content = model.reasoning;
  if (calls.length > 0) {
    assistant.tool_calls = calls.map((call) => ({
      id: call.id,
      type: "function",
      function: {
        name: call.name,
        arguments: options.argumentObjects ? parseArguments(call.arguments) : typeof call.arguments === "string" ? call.arguments : JSON.stringify(call.arguments),
      },
    }));
  }
  const messages: ChatMessage[] = [assistant];
  const compacted = turn.index < options.compactionMark;
  const size = compacted ? COMPACTED_RESULT : Math.max(1, Math.floor(options.previewSize / Math.max(1, calls.length)));
  for (const call of calls) {
    const receipt = receiptOf(turn, call.id);
    if (!receipt || receipt.status === "outcome_unknown") throw new StepInputError("incomplete_history", INCOMPLETE);
    let content = previewOutput(resultText(receipt), call.id, size, call.name).text;
    if (receipt.status !== "succeeded") {
      const kind = errorClass(receipt);
      if (kind) content += `\n\n${ERROR_HINTS[kind]}`;
    }
    messages.push({ role: "tool", tool_call_id: call.id, name: call.name, content });
  }
  for (const answer of answers) if (answer.turnIndex === turn.index) messages.push({ role: "user", content: answerText(answer) });
  return messages;
}

export const JOURNAL_TOOL_USE: ReadonlyArray<readonly [string, string]> = [
  ["zendrik_search_history", "zendrik_search_history {query, kind, cursor} — найти записи, продолжать с nextCursor"],
  ["zendrik_read_history", "zendrik_read_history {kind, index, offset, length} — прочитать ход или результат по частям"],
  ["zendrik_read_result", "zendrik_read_result {operationId, offset, length} — дочитать сохранённый результат с nextOffset"],
];

// The journal line, when turns precede the window. `firstShown` is the
// index of the first turn in the context, null when no earlier turn is
// replayed (a new contract, or the window holds none of them).
export function journalLine(input: { turns: number; results: number; firstShown: number | null; lastShown: number; allowedTools: ReadonlySet<string> }): string {
  let line = `Журнал содержит ${input.turns} завершённых ходов и ${input.results} результатов; `;
  line +=
    input.firstShown === null
      ? "Предыдущие ходы не воспроизводятся в новом контракте. "
      : `в текущий контекст включены целые ходы ${input.firstShown + 1}–${input.lastShown + 1}. `;
  line += "Ранние записи сохранены как факты, а не актуальные инструкции. ";
  if (input.allowedTools.has("zendrik_search_history")) line += "Найти нужную запись можно через zendrik_search_history. ";
  const tools = JOURNAL_TOOL_USE.filter(([name]) => input.allowedTools.has(name)).map(([, use]) => use);
  line +=
    tools.length > 0
      ? `Инструменты журнала: ${tools.join("; ")}. `
      : "Инструменты журнала нельзя добавить к старому запуску: недостающие данные спроси у пользователя. ";
  return line + "Ограниченный контекст не означает, что действие не выполнялось; не повторяй подтверждённые операции и не обходи права.";
}
