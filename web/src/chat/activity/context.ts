// The message context of a user message: the attachments shown on a draft
// or a sent message, as chips.
import type { Attachment } from "../messages";
import { formatSize } from "./plural";

export const CONTEXT_TEXTS = {
  title: "Контекст сообщения",
  imageFailed: "Не удалось прочитать изображение",
  toComposer: "Показать в текстовом поле",
  showContent: "Показать содержимое",
  console: "Консоль",
  errors: "Ошибки",
  messages: "Сообщения",
  remove: "Убрать",
} as const;

export type ContextChip =
  | { kind: "image"; id: string; name: string; src?: string }
  | { kind: "file"; id: string; name: string; path?: string }
  | { kind: "text"; id: string; name: string; size: string }
  | { kind: "console"; id: string; name: string; label: "Ошибки" | "Сообщения"; count: number };

const ERROR_LINE = /^\[Ошибка\]/;
const NAMED_ERRORS = /^Консоль:\s*ошибок\s+(\d+)/i;

// A console capture counts its errors (lines starting "[Ошибка]", or the
// count in a name "Консоль: ошибок N"); without errors, its lines.
export function consoleCount(attachment: Pick<Attachment, "name" | "content">): { label: "Ошибки" | "Сообщения"; count: number } {
  const named = NAMED_ERRORS.exec(attachment.name);
  const lines = (attachment.content ?? "").split("\n").filter((line) => line.trim() !== "");
  const errors = named ? Number(named[1]) : lines.filter((line) => ERROR_LINE.test(line.trim())).length;
  return errors > 0 ? { label: CONTEXT_TEXTS.errors, count: errors } : { label: CONTEXT_TEXTS.messages, count: lines.length };
}

export function contextChips(attachments: Attachment[]): ContextChip[] {
  return attachments.map((a): ContextChip => {
    if (a.kind === "image") return { kind: "image", id: a.id, name: a.name, src: a.previewUrl };
    if (a.kind === "console") return { kind: "console", id: a.id, name: a.name, ...consoleCount(a) };
    if (a.kind === "context" && a.content !== undefined && !a.path) {
      return { kind: "text", id: a.id, name: a.name, size: formatSize(a.size) };
    }
    return { kind: "file", id: a.id, name: a.name, path: a.originalPath ?? a.path };
  });
}
