// Reading one streamed answer into text, reasoning and tool calls, with the
// deltas handed on as they arrive.
import type { Clock } from "../clock";
import { ModelError } from "../providers";
import { ProviderError, streamError } from "./errors";
import type { Transport } from "./request";
import type { Delta } from "./step";
import { NdjsonParser, SseParser } from "./stream";

export interface ToolCall {
  id: string;
  name: string;
  arguments: string;
}

export interface StepOutput {
  text: string;
  reasoning: string;
  toolCalls: ToolCall[];
  finishReason: string;
}

// The stream ended before its finish signal.
export class StreamCut extends Error {
  constructor() {
    super("incomplete_stream");
  }
}

// A stream that has started and then sends nothing for this long is given
// up: the model stopped sending and the step cannot go on. The wait for the
// first chunk is not limited: a local model may take long over the prompt.
export const INFERENCE_IDLE_MS = 30_000;
export const INFERENCE_TIMEOUT_TEXT = "Модель перестала передавать данные. Истекло время ожидания продолжения шага.";

// The clock that times the wait for each next chunk.
export interface IdleWatch {
  clock: Clock;
  ms: number;
}

// The next chunk, or "inference_timeout" when none came within the idle
// time (the stream is then cancelled). The timer stops with every read.
async function nextChunk(reader: ReadableStreamDefaultReader<Uint8Array>, idle: IdleWatch | undefined): Promise<ReadableStreamReadResult<Uint8Array>> {
  if (!idle) return reader.read();
  const stop = new AbortController();
  const expired = idle.clock.sleep(idle.ms, stop.signal).then(
    () => "expired" as const,
    () => new Promise<never>(() => undefined),
  );
  try {
    const first = await Promise.race([reader.read(), expired]);
    if (first !== "expired") return first;
    reader.cancel().catch(() => undefined);
    throw new ModelError("inference_timeout", INFERENCE_TIMEOUT_TEXT);
  } finally {
    stop.abort();
  }
}

export const OLLAMA_WINDOW_TEXT =
  "Ollama не смог выполнить запрос: скорее всего, он не помещается в окно модели. Отключите часть плагинов или увеличьте контекст модели.";

type Raw = Record<string, any>;

function eventError(error: Raw | string, key: string | null): ProviderError {
  if (typeof error === "string" || (!error.code && !error.status && !error.type && !error.supplier && !error.trace_id)) {
    const message = typeof error === "string" ? error : String(error.message ?? "");
    return new ProviderError("provider_error", `Провайдер сообщил об ошибке в потоке ответа: ${message.slice(0, 300)}`, null);
  }
  return streamError(
    {
      message: error.message,
      code: error.code === undefined ? undefined : String(error.code),
      status: typeof error.status === "number" ? error.status : undefined,
      type: error.type,
      supplier: error.supplier ?? error.provider,
      reason: error.reason,
      traceId: error.trace_id ?? error.traceId,
    },
    key,
  );
}

class Collector {
  text = "";
  reasoning = "";
  calls: ToolCall[] = [];
  finish: string | null = null;

  constructor(private readonly onDelta: (d: Delta) => void) {}

  addText(text: unknown): void {
    if (typeof text !== "string" || text === "") return;
    this.text += text;
    this.onDelta({ kind: "text", text });
  }

  addReasoning(text: unknown): void {
    if (typeof text !== "string" || text === "") return;
    this.reasoning += text;
    this.onDelta({ kind: "reasoning", text });
  }

  addCall(index: number, id?: string, name?: string, args?: string): void {
    const call = (this.calls[index] ??= { id: "", name: "", arguments: "" });
    if (id) call.id = id;
    if (name) call.name += name;
    if (args) call.arguments += args;
    this.onDelta({ kind: "tool", index, id, name, arguments: args });
  }

  result(): StepOutput {
    if (this.finish === null) throw new StreamCut();
    if (this.finish === "length" || this.finish === "max_output_tokens") {
      throw new ModelError("generation_limit", "Ответ модели упёрся в лимит длины ответа.");
    }
    return { text: this.text, reasoning: this.reasoning, toolCalls: this.calls.filter(Boolean), finishReason: this.finish };
  }
}

function chatEvent(data: Raw, out: Collector, key: string | null): void {
  if (data.error) throw eventError(data.error, key);
  for (const choice of data.choices ?? []) {
    const delta = choice.delta ?? choice.message ?? {};
    out.addReasoning(delta.reasoning_content ?? delta.reasoning);
    out.addText(delta.content);
    for (const call of delta.tool_calls ?? []) {
      out.addCall(Number(call.index ?? 0), call.id, call.function?.name, call.function?.arguments);
    }
    if (choice.finish_reason) out.finish = String(choice.finish_reason);
  }
}

function responsesEvent(data: Raw, out: Collector, key: string | null, items: Map<string, number>): void {
  switch (data.type) {
    case "response.output_text.delta":
      return out.addText(data.delta);
    case "response.reasoning_text.delta":
    case "response.reasoning_summary_text.delta":
      return out.addReasoning(data.delta);
    case "response.output_item.added":
      if (data.item?.type === "function_call") {
        const index = items.size;
        items.set(String(data.item.id), index);
        out.addCall(index, data.item.call_id, data.item.name, data.item.arguments || undefined);
      }
      return;
    case "response.function_call_arguments.delta":
      return out.addCall(items.get(String(data.item_id)) ?? 0, undefined, undefined, data.delta);
    case "response.completed":
      out.finish = out.calls.length > 0 ? "tool_calls" : "stop";
      return;
    case "response.incomplete":
      out.finish = data.response?.incomplete_details?.reason === "max_output_tokens" ? "length" : "incomplete";
      return;
    case "error":
    case "response.failed":
      throw eventError(data.error ?? data.response?.error ?? data, key);
  }
}

const ZERO_TIME = /^0001-01-01/;

function ollamaLine(data: Raw, out: Collector, first: boolean): void {
  if (data.error) throw new ModelError("provider_error", `Ollama: ${String(data.error).replace(/\s+/g, " ").slice(0, 300)}`);
  if (first && typeof data.created_at === "string" && ZERO_TIME.test(data.created_at)) {
    throw new ModelError("context_overflow", OLLAMA_WINDOW_TEXT);
  }
  const message = data.message ?? {};
  out.addReasoning(message.thinking);
  out.addText(message.content);
  for (const call of message.tool_calls ?? []) {
    const args = call.function?.arguments;
    out.addCall(out.calls.length, call.id ?? `call_${out.calls.length}`, call.function?.name, typeof args === "string" ? args : JSON.stringify(args ?? {}));
  }
  if (data.done) out.finish = out.calls.length > 0 ? "tool_calls" : String(data.done_reason ?? "stop");
}

function parse(line: string): Raw {
  try {
    return JSON.parse(line);
  } catch {
    throw new ProviderError("provider_stream_error", "Провайдер сообщил об ошибке во время передачи ответа. Задача сохранена; можно продолжить с текущего шага.", null);
  }
}

export async function readStream(
  response: Response,
  transport: Transport,
  onDelta: (d: Delta) => void,
  key: string | null,
  idle?: IdleWatch,
): Promise<StepOutput> {
  const out = new Collector(onDelta);
  if (!response.body) throw new StreamCut();
  const reader = response.body.getReader();
  const items = new Map<string, number>();
  let started = false;
  if (transport === "ollama") {
    const parser = new NdjsonParser();
    let first = true;
    const take = (lines: string[]) => {
      for (const line of lines) {
        ollamaLine(parse(line), out, first);
        first = false;
      }
    };
    for (;;) {
      const { value, done } = await nextChunk(reader, started ? idle : undefined);
      started = true;
      if (done) break;
      take(parser.push(value));
    }
    take(parser.end());
    return out.result();
  }
  const parser = new SseParser();
  const take = (events: { event: string; data: string }[]) => {
    for (const event of events) {
      if (event.data === "[DONE]") continue;
      const data = parse(event.data);
      if (event.event === "error" && !data.type) throw eventError(data.error ?? data, key);
      if (transport === "responses") responsesEvent(data, out, key, items);
      else chatEvent(data, out, key);
    }
  };
  for (;;) {
    const { value, done } = await nextChunk(reader, started ? idle : undefined);
    started = true;
    if (done) break;
    take(parser.push(value));
  }
  take(parser.end());
  return out.result();
}
