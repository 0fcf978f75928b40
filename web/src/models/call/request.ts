// The request of one attempt: URL and body for chat completions, the
// Responses API or Ollama's own chat.
import { chatCompletionsUrl, checkedBase, responsesUrl } from "../endpoints";
import type { ProviderId } from "../providers";
import type { ChatMessage } from "./tokens";

export type Transport = "chat" | "responses" | "ollama";

export interface AttemptShape {
  provider: ProviderId;
  model: string;
  transport: Transport;
  messages: ChatMessage[];
  tools: unknown[];
  toolChoice?: unknown;
  reasoningEffort?: string;
  think?: boolean;
  temperature?: number;
  outputTokens: number;
  contextSize?: number;
  extras?: Record<string, unknown>;
}

export function requestUrl(base: string, transport: Transport): string {
  if (transport === "ollama") return `${checkedBase(base)}/api/chat`;
  return transport === "responses" ? responsesUrl(base) : chatCompletionsUrl(base);
}

const LOCAL_OPENAI: readonly ProviderId[] = ["kavorent", "lmstudio"];

function responsesInput(messages: ChatMessage[]): { instructions?: string; input: unknown[] } {
  const system = messages.filter((m) => m.role === "system").map((m) => String(m.content ?? ""));
  const input: unknown[] = [];
  for (const m of messages) {
    if (m.role === "system") continue;
    if (m.role === "tool") {
      input.push({ type: "function_call_output", call_id: m.tool_call_id, output: String(m.content ?? "") });
      continue;
    }
    if (m.content !== undefined && m.content !== null && m.content !== "") input.push({ role: m.role, content: m.content });
    for (const call of (m.tool_calls ?? []) as { id: string; function: { name: string; arguments: string } }[]) {
      input.push({ type: "function_call", call_id: call.id, name: call.function.name, arguments: call.function.arguments });
    }
  }
  return system.length > 0 ? { instructions: system.join("\n\n"), input } : { input };
}

function responsesTool(tool: unknown): unknown {
  const fn = (tool as { function?: Record<string, unknown> }).function;
  return fn ? { type: "function", name: fn.name, description: fn.description, parameters: fn.parameters } : tool;
}

export function requestBody(shape: AttemptShape): Record<string, unknown> {
  const tools = shape.tools.length > 0 ? shape.tools : undefined;
  if (shape.transport === "ollama") {
    const options: Record<string, unknown> = { num_predict: shape.outputTokens };
    if (shape.contextSize) options.num_ctx = shape.contextSize;
    if (shape.temperature !== undefined) options.temperature = shape.temperature;
    const body: Record<string, unknown> = { model: shape.model, messages: shape.messages, stream: true, options };
    if (tools) body.tools = tools;
    if (shape.think !== undefined) body.think = shape.think;
    return { ...body, ...shape.extras };
  }
  if (shape.transport === "responses") {
    const body: Record<string, unknown> = { model: shape.model, ...responsesInput(shape.messages), max_output_tokens: shape.outputTokens, stream: true };
    if (tools) body.tools = tools.map(responsesTool);
    if (tools && shape.toolChoice !== undefined) body.tool_choice = shape.toolChoice;
    if (shape.reasoningEffort) body.reasoning = { effort: shape.reasoningEffort };
    if (shape.temperature !== undefined) body.temperature = shape.temperature;
    return { ...body, ...shape.extras };
  }
  const body: Record<string, unknown> = { model: shape.model, messages: shape.messages };
  body[LOCAL_OPENAI.includes(shape.provider) ? "max_tokens" : shape.provider === "api" ? "max_completion_tokens" : "max_tokens"] = shape.outputTokens;
  if (LOCAL_OPENAI.includes(shape.provider) && shape.contextSize) body.num_ctx = shape.contextSize;
  if (shape.think !== undefined) body.think = shape.think;
  if (shape.provider === "kavorent") body.zendrik_progress = true;
  if (shape.reasoningEffort) body.reasoning_effort = shape.reasoningEffort;
  if (tools) body.tools = tools;
  if (tools && shape.toolChoice !== undefined) body.tool_choice = shape.toolChoice;
  if (shape.temperature !== undefined) body.temperature = shape.temperature;
  body.stream = true;
  return { ...body, ...shape.extras };
}
