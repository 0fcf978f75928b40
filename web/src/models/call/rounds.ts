// One reply of the direct path: model steps and tool rounds (at most 24,
// the last without tools), with the loop guards. The tool executor and the
// step function are passed in.
import { ModelError } from "../providers";
import {
  claimWarning,
  contradictions,
  CycleWatch,
  cutResult,
  IdenticalCalls,
  NUDGE_TEXT,
  selfCheckMessage,
  STEP_LIMIT_NOTE,
  stopsToAsk,
  type ToolAnswer,
} from "./guards";
import type { StepOutput, ToolCall } from "./read";
import type { ChatMessage } from "./tokens";

export const MAX_ROUNDS = 24;
export const OLLAMA_TOOL_RETRIES = 2;
export const OLLAMA_RETRY_NOTE =
  "Твой предыдущий вызов инструмента оборвался и не был выполнен: в аргументах пошли сотни одинаковых пустых строк, и ответ обрезался. Сделай этот шаг заново, аккуратно. Для правки файла бери короткий точный фрагмент в project_edit_file; если менять нужно много — перепиши файл целиком через project_write_file, без лишних пустых строк.";
export const OLLAMA_GAVE_UP =
  "Ollama: модель несколько раз подряд сбилась при формировании вызова инструмента (ответ обрывался). Попробуйте ещё раз или разбейте задачу на шаги поменьше.";

export interface ToolDefinition {
  type: "function";
  function: { name: string; [key: string]: unknown };
}

export interface ExecutedTool {
  ok: boolean;
  text: string;
}

export interface DirectReply {
  messages: ChatMessage[];
  tools: ToolDefinition[];
  step: (messages: ChatMessage[], tools: ToolDefinition[], options: { temperature?: number }) => Promise<StepOutput>;
  execute: (call: ToolCall) => Promise<ExecutedTool>;
  changes: (toolName: string) => boolean; // not read-only and not tools_load
  selfCheck: boolean;
  ollama: boolean;
  temperature?: number;
  maxRounds?: number;
}

export interface DirectResult {
  text: string;
  messages: ChatMessage[];
  rounds: number;
}

const OLLAMA_BROKEN_CALL = /error parsing tool call|unexpected end of JSON input/i;

export async function runDirectReply(reply: DirectReply): Promise<DirectResult> {
  const maxRounds = reply.maxRounds ?? MAX_ROUNDS;
  const messages = [...reply.messages];
  const names = reply.tools.map((t) => t.function.name);
  const identical = new IdenticalCalls();
  const cycles = new CycleWatch();
  const answers: ToolAnswer[] = [];
  let withdrawNext = false;
  let noteAdded = false;
  let nudged = false;
  let selfChecked = false;
  let changed = false;
  let ollamaRetries = 0;
  let temperature = reply.temperature;

  for (let round = 1; round <= maxRounds; round += 1) {
    const withdraw = withdrawNext || round === maxRounds;
    if (withdraw && !noteAdded) {
      messages.push({ role: "system", content: STEP_LIMIT_NOTE });
      noteAdded = true;
    }
    let output: StepOutput;
    try {
      output = await reply.step(messages, withdraw ? [] : reply.tools, { temperature });
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      if (reply.ollama && OLLAMA_BROKEN_CALL.test(text)) {
        if (ollamaRetries >= OLLAMA_TOOL_RETRIES) throw new ModelError("provider_error", OLLAMA_GAVE_UP);
        ollamaRetries += 1;
        messages.push({ role: "system", content: OLLAMA_RETRY_NOTE });
        temperature = Math.min(temperature ?? 0.2, 0.2);
        round -= 1;
        continue;
      }
      throw error;
    }

    // Tools are withdrawn: a reply that still only calls them is no answer.
    if (output.toolCalls.length > 0 && withdraw && output.text.trim() === "") continue;
    if (output.toolCalls.length > 0 && !withdraw) {
      messages.push({
        role: "assistant",
        content: output.text,
        tool_calls: output.toolCalls.map((c) => ({ id: c.id, type: "function", function: { name: c.name, arguments: c.arguments } })),
      });
      for (const call of output.toolCalls) {
        const refusal = identical.check(call.name, call.arguments);
        let text: string;
        if (refusal !== null) {
          text = refusal;
        } else {
          const result = await reply.execute(call);
          identical.record(call.name, call.arguments, result.ok);
          answers.push({ name: call.name, text: result.text, ok: result.ok });
          if (result.ok && reply.changes(call.name)) changed = true;
          text = result.text;
          const note = cycles.add(call.name, call.arguments);
          if (note !== null) text = `${text}\n\n${note}`;
        }
        messages.push({ role: "tool", tool_call_id: call.id, name: call.name, content: cutResult(text) });
      }
      if (identical.refusals >= 2 || cycles.cycles >= 2) withdrawNext = true;
      continue;
    }

    const text = output.text;
    if (!nudged && !withdraw && stopsToAsk(text, names)) {
      nudged = true;
      messages.push({ role: "assistant", content: text }, { role: "user", content: NUDGE_TEXT });
      continue;
    }
    if (reply.selfCheck && changed && !selfChecked && !withdraw && answers.length > 0) {
      selfChecked = true;
      messages.push({ role: "assistant", content: text }, { role: "user", content: selfCheckMessage(answers[answers.length - 1].text) });
      continue;
    }
    const reasons = contradictions(text, answers);
    const final = reasons.length > 0 ? `${text}\n\n${claimWarning(reasons)}` : text;
    messages.push({ role: "assistant", content: final });
    return { text: final, messages, rounds: round };
  }
  throw new ModelError("budget_exhausted", "Лимит шагов исчерпан до завершения ответа.");
}
