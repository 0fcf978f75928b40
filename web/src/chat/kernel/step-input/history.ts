// The first group of a step's messages: the conversation the run was
// started with (its saved messages), else the request text as one user
// message. Everything else in the request is refused rather than guessed.
import type { ChatMessage, ContentPart } from "../../../models/call/tokens";
import { StepInputError, type RunView, type SavedContentPart } from "./types";

const MAX_MESSAGES = 2_048;
const MAX_PARTS = 16;
const MAX_IMAGES = 8;
const ROLES = new Set(["system", "developer", "user", "assistant"]);
const DETAILS = new Set(["auto", "low", "high"]);
const IMAGE_URL = /^data:image\/(png|jpeg|webp);base64,|^https?:\/\/\S+\.(png|jpe?g|webp)(\?\S*)?$/i;
const REQUEST_FIELDS = new Set(["text", "messages", "tools", "binding", "userInput", "sourcePaths", "toolRoutes", "assistantId", "storageKey"]);
const CREDENTIAL_KEY = /^(api[-_]?key|key|token|access[-_]?token|refresh[-_]?token|secret|client[-_]?secret|password|authorization|bearer)$/i;

const NOT_CONVERSATION = "Начальная история должна содержать только инструкции и текст/изображения разговора.";
const NOT_IMAGE = "Поддерживаются только текст и изображения PNG, JPEG или WebP.";

function fail(code: string, message: string): never {
  throw new StepInputError(code, message);
}

function holdsCredentials(value: unknown): boolean {
  if (!value || typeof value !== "object") return false;
  return Object.entries(value as Record<string, unknown>).some(
    ([key, inner]) => (CREDENTIAL_KEY.test(key) && typeof inner === "string" && inner !== "") || holdsCredentials(inner),
  );
}

function userParts(parts: SavedContentPart[], images: { count: number }): ContentPart[] {
  if (parts.length < 1 || parts.length > MAX_PARTS) fail("unsupported_input", NOT_CONVERSATION);
  return parts.map((part) => {
    if (part.type === "text" && typeof part.text === "string") return { type: "text", text: part.text };
    if (part.type !== "image_url" || typeof part.image_url?.url !== "string") fail("unsupported_input", NOT_IMAGE);
    const detail = part.image_url.detail ?? "auto";
    if (!IMAGE_URL.test(part.image_url.url) || !DETAILS.has(detail)) fail("unsupported_input", NOT_IMAGE);
    images.count += 1;
    return { type: "image_url", image_url: { url: part.image_url.url, detail } };
  });
}

// The initial history; `vision` says the model's image support is confirmed.
export function initialHistory(run: RunView, vision: boolean): ChatMessage[] {
  const request = run.request ?? {};
  if (Object.keys(request).some((key) => !REQUEST_FIELDS.has(key))) fail("unsupported_input", "Неподдерживаемое поле запроса запуска.");
  if (holdsCredentials(request.binding)) fail("unsupported_input", "Учётные данные не должны сохраняться в запросе запуска.");
  const saved = request.messages;
  if (!Array.isArray(saved) || saved.length === 0) return [{ role: "user", content: typeof request.text === "string" ? request.text : "" }];
  if (saved.length > MAX_MESSAGES) fail("unsupported_input", NOT_CONVERSATION);
  const images = { count: 0 };
  const messages = saved.map((message): ChatMessage => {
    if (!message || !ROLES.has(message.role)) fail("unsupported_input", NOT_CONVERSATION);
    // Developer instructions go to providers as system messages.
    const role = message.role === "developer" ? "system" : (message.role as ChatMessage["role"]);
    if (typeof message.content === "string") return { role, content: message.content };
    if (role !== "user" || !Array.isArray(message.content)) fail("unsupported_input", NOT_CONVERSATION);
    return { role, content: userParts(message.content, images) };
  });
  if (images.count > MAX_IMAGES) fail("invalid_image", "Можно передать не больше 8 изображений за запрос.");
  if (images.count > 0 && !vision) fail("vision_unavailable", "Поддержка изображений не подтверждена для выбранной модели.");
  return messages;
}
