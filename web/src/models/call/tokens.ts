// The token estimate shared by the model call and the tool exposure: a fixed
// rate per character class of the JSON text, 16 per message or tool, and a
// reserve per image. A calibration factor (1..16) from the engine scales the
// text and tool parts.
import { ModelError } from "../providers";

export const PER_MESSAGE = 16;
export const PER_TOOL = 16;
export const DEFAULT_IMAGE_RESERVE = 2_048;

export interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content?: string | ContentPart[] | null;
  images?: string[]; // Ollama's form
  tool_calls?: unknown[];
  tool_call_id?: string;
  name?: string;
  [key: string]: unknown;
}

export type ContentPart = { type: "text"; text: string } | { type: "image_url"; image_url: { url: string } } | { type: string; [key: string]: unknown };

// Tokens of a text: 0.3 per ASCII character, `otherRate` per other
// character below U+3000, 1 per character from U+3000 up (a surrogate pair
// is one character). Unrounded.
export function textTokens(text: string, local: boolean): number {
  const other = local ? 0.5 : 0.345;
  let total = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) total += 0.3;
    else if (code >= 0xd800 && code <= 0xdbff) {
      total += 1;
      i += 1; // the low half of the pair
    } else if (code < 0x3000) total += other;
    else total += 1;
  }
  return total;
}

export function imageCount(message: ChatMessage): number {
  let count = Array.isArray(message.images) ? message.images.length : 0;
  if (Array.isArray(message.content)) count += message.content.filter((p) => p.type === "image_url" || p.type === "input_image").length;
  return count;
}

// The message as the estimate reads it: image data left out (it is counted
// by the reserve).
function withoutImages(message: ChatMessage): unknown {
  if (!Array.isArray(message.content) && !message.images) return message;
  const { images: _images, ...rest } = message;
  if (Array.isArray(message.content)) {
    rest.content = message.content.filter((p) => p.type !== "image_url" && p.type !== "input_image");
  }
  return rest;
}

export function checkCalibration(calibration: number): void {
  if (!Number.isFinite(calibration) || calibration < 1 || calibration > 16) {
    throw new ModelError("invalid_calibration", "Недопустимая калибровка контекста.");
  }
}

export interface Estimate {
  textTokens: number;
  toolTokens: number;
  visionTokens: number;
  imageCount: number;
  promptTokens: number;
}

export function messageTokens(message: ChatMessage, local: boolean): number {
  return textTokens(JSON.stringify(withoutImages(message)), local) + PER_MESSAGE;
}

export function toolsTokens(tools: readonly unknown[], local: boolean): number {
  return tools.reduce<number>((sum, tool) => sum + textTokens(JSON.stringify(tool), local) + PER_TOOL, 0);
}

export function estimatePrompt(
  messages: readonly ChatMessage[],
  tools: readonly unknown[],
  options: { local: boolean; calibration?: number; imageReserve?: number },
): Estimate {
  const calibration = options.calibration ?? 1;
  checkCalibration(calibration);
  const reserve = options.imageReserve ?? DEFAULT_IMAGE_RESERVE;
  const text = Math.ceil(messages.reduce((sum, m) => sum + messageTokens(m, options.local), 0) * calibration);
  const tool = Math.ceil(toolsTokens(tools, options.local) * calibration);
  const images = messages.reduce((sum, m) => sum + imageCount(m), 0);
  const vision = images * reserve;
  return { textTokens: text, toolTokens: tool, visionTokens: vision, imageCount: images, promptTokens: text + tool + vision };
}
