// A chat as Markdown and as a file in Downloads.
import { invokeCommand } from "../../frame/invoke";
import { answerText } from "../markup/read";
import { NEW_CHAT_TITLE } from "./records";

interface MessageLike {
  role?: unknown;
  content?: unknown;
}

function messageText(message: MessageLike): string | null {
  if (typeof message.content !== "string") return null;
  if (message.role === "user") return message.content;
  if (message.role === "assistant") return answerText(message.content);
  return null;
}

export function chatMarkdown(title: string, messages: readonly unknown[]): string {
  const entries: string[] = [];
  for (const m of messages) {
    const message = (m ?? {}) as MessageLike;
    const text = messageText(message);
    if (text === null || text.trim() === "") continue;
    entries.push(`**${message.role === "user" ? "Вы" : "Zendrik"}:**\n\n${text}`);
  }
  const head = `# ${title.trim() === "" ? NEW_CHAT_TITLE : title}\n\n`;
  return `${head}${entries.join("\n\n---\n\n")}\n`;
}

// The newest assistant answer, without markup.
export function lastAnswer(messages: readonly unknown[]): string {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = (messages[i] ?? {}) as MessageLike;
    if (message.role !== "assistant") continue;
    const text = messageText(message);
    if (text && text.trim() !== "") return text;
  }
  return "";
}

// The file name of an exported chat: characters that file names refuse
// become spaces, the title is trimmed and cut to 80 characters.
export function exportFileName(title: string): string {
  const clean = Array.from(title.replace(/[\\/:*?"<>|]/g, " ").trim()).slice(0, 80).join("");
  return `${clean === "" ? "Чат" : clean}.md`;
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export type ExportNotice = { ok: true; title: string; detail: string } | { ok: false; title: string; detail: string };

// Saves the chat in Downloads and answers the notice to show.
export async function saveChatMarkdown(
  title: string,
  messages: readonly unknown[],
  invoke: typeof invokeCommand = invokeCommand,
): Promise<ExportNotice> {
  const fileName = exportFileName(title);
  try {
    const path = await invoke<string>("draw_export_save", {
      fileName,
      dataBase64: utf8Base64(chatMarkdown(title, messages)),
    });
    return { ok: true, title: "Чат сохранён", detail: typeof path === "string" && path !== "" ? path : `Загрузки / ${fileName}` };
  } catch (error) {
    const detail = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    return { ok: false, title: "Не получилось сохранить чат", detail: detail || "неизвестная ошибка" };
  }
}
