// The source tools' handler: the engine reads sources itself, so a call
// only relays the engine's ReadSource for its work item and turns the
// answer into the tool's result. A call outside an engine run has no such
// bridge and is told where sources are read.
import { ToolError, toolHandlers, type HandlerContext, type HandlerRegistry, type HandlerResult } from "../tools/executor/handlers";
import { SOURCE_TOOLS } from "./declarations";

export const AGENT_MODE_TEXT = "Дополнительные источники читаются в агентном режиме. Укажите путь в запросе пользователя.";
const CODE = /^[A-Za-z0-9_]{1,64}$/;

// A source tool's result: the text the model reads, whether it is an error
// result, and the structured part the interface reads.
export interface SourceResult extends HandlerResult {
  structured?: { sourceRead: unknown; text: string };
}

type Bridge = (request: Record<string, unknown>, signal: AbortSignal) => Promise<unknown>;

function bridgeOf(context: HandlerContext): Bridge | null {
  const bridge = context.bridges.ReadSource;
  return typeof bridge === "function" ? (bridge as Bridge) : null;
}

// The answer's text: its `text`, else its `content` (a string, or the
// text parts of a content list), else its JSON.
function answerText(answer: unknown): string {
  const a = (answer && typeof answer === "object" ? answer : {}) as { text?: unknown; content?: unknown };
  if (typeof a.text === "string") return a.text;
  if (typeof a.content === "string") return a.content;
  if (Array.isArray(a.content)) {
    const parts = a.content.flatMap((part) => (part && typeof part === "object" && typeof (part as { text?: unknown }).text === "string" ? [(part as { text: string }).text] : []));
    if (parts.length > 0) return parts.join("\n");
  }
  return JSON.stringify(answer ?? null);
}

// An answer is an error when it says so: `isError`, or an error object.
function errorCode(answer: unknown): string | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { isError?: unknown; error?: unknown };
  const code = a.error && typeof a.error === "object" ? (a.error as { code?: unknown }).code : undefined;
  if (a.isError === true || (a.error !== undefined && a.error !== null)) return typeof code === "string" && CODE.test(code) ? code : "source_error";
  return null;
}

export async function relaySource(args: Record<string, unknown>, context: HandlerContext): Promise<SourceResult> {
  const bridge = bridgeOf(context);
  if (!bridge) return { error: { code: "agent_mode_required", message: AGENT_MODE_TEXT } };
  // The engine reads the arguments of the item it handed out; they are
  // passed along for bridges that take them.
  let answer: unknown;
  try {
    answer = await bridge(args, context.signal);
  } catch (error) {
    // A read changes nothing: a failed relay is a plain failure.
    const code = (error as { code?: unknown } | null)?.code;
    throw new ToolError(typeof code === "string" && CODE.test(code) ? code : "source_error", error instanceof Error ? error.message : String(error), { noEffect: true });
  }
  const text = answerText(answer);
  const code = errorCode(answer);
  return { ...(code ? { error: { code, message: text } } : { data: text }), structured: { sourceRead: answer, text } };
}

// Plugs the source tools in; the returned function takes them out again.
export function registerSourceTools(registry: HandlerRegistry = toolHandlers): () => void {
  const removers = SOURCE_TOOLS.map((tool) => registry.register(tool.name, relaySource));
  return () => removers.forEach((remove) => remove());
}
