// Fitting a step's messages into the model's window: earlier turns dropped
// oldest first (sparing the turn with the newest real answer and the
// current turn), then that answer shortened, then its turn dropped too; a
// step whose required context still does not fit fails with the numbers.
import { ModelError } from "../providers";
import { estimatePrompt, type ChatMessage, type Estimate } from "./tokens";

export const FALLBACK_WINDOW = 4_096;
export const SHORTEN_FLOOR = 1_200;
export const SHORTEN_SLACK = 400;
export const MAX_SHORTENINGS = 3;
export const SHORTENED_MARK = "\n…[конец этого ответа сокращён, чтобы поместиться в контекст модели]";

export const droppedNote = (count: number) =>
  `Для бюджета контекста пропущено прошлых ходов: ${count}. Не считай их содержимое известным; при необходимости запроси исходные данные.`;

export interface FitInput {
  messages: ChatMessage[];
  tools: unknown[];
  local: boolean;
  contextSize?: number; // the requested window
  maxOutput?: number; // the requested output limit
  calibration?: number;
  imageReserve?: number;
  wholeHistory?: boolean; // the model must see every turn
  autoOutput?: boolean; // runtime in automatic context mode
  singleSystem?: boolean; // runtime and LM Studio take one system message
}

export interface Budget extends Estimate {
  contextSize: number;
  contextSource: "request" | "fallback";
  outputTokens: number;
  requestedOutputTokens?: number;
  outputAdjusted?: boolean;
  safetyTokens: number;
  droppedTurns: number;
  removedMessages: number;
  shortenedMessages: number;
  measurement: "estimate";
  imageTokenReserve: number;
}

export interface FitResult {
  messages: ChatMessage[];
  budget: Budget;
}

export function outputReserve(window: number, requested?: number): number {
  if (requested !== undefined && requested > 0) return requested;
  return Math.min(2_048, Math.max(256, Math.floor(window / 4)));
}

export function safetyMargin(window: number): number {
  return Math.max(128, Math.ceil(window * 0.05));
}

const textOf = (m: ChatMessage): string =>
  typeof m.content === "string" ? m.content : Array.isArray(m.content) ? m.content.map((p) => (p.type === "text" ? String(p.text) : "")).join("") : "";

const substantiveAnswer = (m: ChatMessage) => m.role === "assistant" && textOf(m).trim() !== "";

// Turns: the indexes of each user message and what follows it up to the
// next user message (system messages stay outside every turn).
function turnsOf(messages: ChatMessage[]): number[][] {
  const turns: number[][] = [];
  messages.forEach((m, i) => {
    if (m.role === "system") return;
    if (m.role === "user" || turns.length === 0) turns.push([]);
    turns[turns.length - 1].push(i);
  });
  return turns;
}

function withNote(messages: ChatMessage[], dropped: number, singleSystem: boolean): ChatMessage[] {
  if (dropped === 0) return messages;
  const note = droppedNote(dropped);
  if (singleSystem) {
    const index = messages.findIndex((m) => m.role === "system");
    if (index >= 0) {
      const copy = [...messages];
      copy[index] = { ...copy[index], content: `${textOf(copy[index])}\n\n${note}` };
      return copy;
    }
  }
  const firstOther = messages.findIndex((m) => m.role !== "system");
  const at = firstOther < 0 ? messages.length : firstOther;
  return [...messages.slice(0, at), { role: "system", content: note }, ...messages.slice(at)];
}

export function fitContext(input: FitInput): FitResult {
  const window = input.contextSize && input.contextSize > 0 ? input.contextSize : FALLBACK_WINDOW;
  const source = input.contextSize && input.contextSize > 0 ? "request" : "fallback";
  let output = outputReserve(window, input.maxOutput);
  const safety = safetyMargin(window);
  const options = { local: input.local, calibration: input.calibration, imageReserve: input.imageReserve };

  let messages = input.messages;
  const removed = new Set<number>();
  let droppedTurns = 0;
  let shortened = 0;
  const current = () => withNote(messages.filter((_, i) => !removed.has(i)), droppedTurns, input.singleSystem === true);
  const measure = () => estimatePrompt(current(), input.tools, options);
  const over = (e: Estimate) => e.promptTokens + output + safety - window;

  let estimate = measure();
  if (over(estimate) > 0 && !input.wholeHistory) {
    const turns = turnsOf(messages);
    const currentTurn = turns.length - 1;
    let spared = -1;
    for (let t = currentTurn - 1; t >= 0 && spared < 0; t -= 1) {
      if (turns[t].some((i) => substantiveAnswer(messages[i]))) spared = t;
    }
    const dropTurn = (t: number) => {
      for (const i of turns[t]) removed.add(i);
      droppedTurns += 1;
    };
    for (let t = 0; t < currentTurn && over(estimate) > 0; t += 1) {
      if (t === spared) continue;
      dropTurn(t);
      estimate = measure();
    }
    if (spared >= 0 && over(estimate) > 0) {
      const answerIndex = [...turns[spared]].reverse().find((i) => substantiveAnswer(messages[i]))!;
      for (let n = 0; n < MAX_SHORTENINGS && over(estimate) > 0; n += 1) {
        const text = textOf(messages[answerIndex]).replace(SHORTENED_MARK, "");
        if (text.length <= SHORTEN_FLOOR) break;
        const perChar = estimate.textTokens / Math.max(1, JSON.stringify(current()).length);
        const cut = Math.ceil(over(estimate) / Math.max(perChar, 0.3)) + SHORTEN_SLACK;
        const length = Math.max(SHORTEN_FLOOR, text.length - cut);
        messages = messages.map((m, i) => (i === answerIndex ? { ...m, content: text.slice(0, length) + SHORTENED_MARK } : m));
        if (n === 0) shortened += 1;
        estimate = measure();
      }
      if (over(estimate) > 0) {
        dropTurn(spared);
        shortened = 0;
        estimate = measure();
      }
    }
  }

  const requested = output;
  if (input.autoOutput && over(estimate) > 0) {
    const left = window - estimate.promptTokens - safety;
    if (left >= 256) output = left;
  }

  const budget: Budget = {
    ...estimate,
    contextSize: window,
    contextSource: source,
    outputTokens: output,
    safetyTokens: safety,
    droppedTurns,
    removedMessages: removed.size,
    shortenedMessages: shortened,
    measurement: "estimate",
    imageTokenReserve: input.imageReserve ?? 2_048,
  };
  if (output !== requested) {
    budget.requestedOutputTokens = requested;
    budget.outputAdjusted = true;
  }
  if (over(estimate) > 0) {
    throw new ModelError(
      "context_budget_exceeded",
      `Обязательный контекст не помещается: оценка запроса ${estimate.promptTokens}, резерв ответа ${output}, запас ${safety}, окно ${window} токенов. Уже выполненные действия не повторялись. Уменьшите объём результатов инструментов или измените контекст/лимит ответа.`,
      { budget },
    );
  }
  return { messages: current(), budget };
}
