// Loading what the file viewer shows: a project file through the native
// project commands, a chat attachment from the store of originals (else its
// file on disk, else what the chat kept of it), or bytes in memory.
import type { Attachment } from "../../chat/messages";
import { loadOriginal } from "../../chat/attachments/store";
import { desktopBridge } from "../../frame/bridge/install";
import { decodeBase64, looksBinary, utf8Text } from "./bytes";
import { OFFICE_VIEWER, SPREADSHEET_EXTENSIONS, TEXT_VIEWER, chooseViewer, fileExtension, fileName } from "./registry";
import { storedWorkbook } from "./stored";
import type { FileViewerTarget, LoadedFile, ViewerSpec } from "./types";

export const LOAD_TEXTS = {
  loading: "Открываю файл…",
  failed: "Не удалось открыть файл: ",
  unavailable: "Локальный файл недоступен.",
  storedCells: "Сохранённые ячейки",
  storedCellsWarning: "Показаны только ранее сохранённые ячейки. Чтобы открыть всю книгу, выберите её оригинал.",
  storedText: "Сохранённый текст",
  storedTextWarning: "Сохранён извлечённый текст. Для просмотра оригинала прикрепите файл заново.",
  noOriginal: "Оригинал вложения недоступен. Прикрепите файл заново.",
} as const;

export interface TextRead {
  content: string;
  size: number;
  modified: number | null;
  truncated: boolean;
  binary: boolean;
}

export interface BytesRead {
  bytes: Uint8Array;
  size: number;
  modified: number | null;
}

// The native project commands the viewer uses.
export interface ProjectFiles {
  readBytes(folder: string, relative: string): Promise<BytesRead>;
  readText(folder: string, relative: string): Promise<TextRead>;
  writeText(folder: string, relative: string, contents: string): Promise<void>;
  localUrl(path: string): Promise<string>;
}

const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function nativeProjectFiles(): ProjectFiles | null {
  const bridge = desktopBridge();
  if (!bridge) return null;
  return {
    async readBytes(folder, relative) {
      const answer = (await bridge.projectReadBytes(folder, relative)) as Record<string, unknown>;
      const bytes = decodeBase64(String(answer?.base64 ?? ""));
      return { bytes, size: num(answer?.size) ?? bytes.length, modified: num(answer?.modified) };
    },
    async readText(folder, relative) {
      const answer = (await bridge.projectReadFile(folder, relative)) as Record<string, unknown>;
      const content = String(answer?.content ?? "");
      return {
        content,
        size: num(answer?.size) ?? content.length,
        modified: num(answer?.modified),
        truncated: answer?.truncated === true,
        binary: answer?.binary === true,
      };
    },
    async writeText(folder, relative, contents) {
      await bridge.projectWriteFile(folder, relative, contents);
    },
    async localUrl(path) {
      return String(await bridge.browserLocalUrl(path));
    },
  };
}

export interface Loaded {
  viewer: ViewerSpec | null;
  file: LoadedFile;
}

export class LoadError extends Error {}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || "неизвестная ошибка";
  if (typeof error === "string" && error) return error;
  return "неизвестная ошибка";
}

// Bytes shown by the viewer their name picks: a bytes viewer takes them as
// they are, a text viewer their UTF-8 text (binary bytes have no text view).
function fromBytes(name: string, read: BytesRead, extra: Partial<LoadedFile> = {}): Loaded {
  const viewer = chooseViewer(name);
  if (!viewer || viewer.source === "bytes") {
    return { viewer, file: { name, bytes: read.bytes, size: read.size, modified: read.modified, truncated: false, binary: false, ...extra } };
  }
  const binary = looksBinary(read.bytes);
  const file: LoadedFile = { name, bytes: read.bytes, size: read.size, modified: read.modified, truncated: false, binary, ...extra };
  if (binary) return { viewer: chooseViewer(name, true), file };
  return { viewer, file: { ...file, text: utf8Text(read.bytes) } };
}

export async function loadProjectFile(files: ProjectFiles, folder: string, path: string): Promise<Loaded> {
  const name = fileName(path);
  const viewer = chooseViewer(name);
  if (viewer?.source === "bytes") return fromBytes(name, await files.readBytes(folder, path));
  const read = await files.readText(folder, path);
  const file: LoadedFile = {
    name,
    text: read.binary ? undefined : read.content,
    size: read.size,
    modified: read.modified,
    truncated: read.truncated,
    binary: read.binary,
  };
  return { viewer: chooseViewer(name, read.binary), file };
}

// An absolute path (Unix or drive-letter form) with no ".." component.
export function readablePath(path: string | undefined): boolean {
  if (!path) return false;
  if (!path.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(path)) return false;
  return !path.split(/[\\/]/).includes("..");
}

function splitPath(path: string): [string, string] {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return [path.slice(0, cut) || path.slice(0, cut + 1), path.slice(cut + 1)];
}

export function substituteView(attachment: Attachment): Loaded {
  const name = attachment.name;
  const content = attachment.content ?? "";
  if ((SPREADSHEET_EXTENSIONS as readonly string[]).includes(fileExtension(name))) {
    const stored = storedWorkbook(name, content, attachment.sheetPreview);
    if (stored) {
      return {
        viewer: OFFICE_VIEWER,
        file: {
          name, size: attachment.size, truncated: false, binary: false, stored,
          title: LOAD_TEXTS.storedCells, warning: LOAD_TEXTS.storedCellsWarning,
        },
      };
    }
  }
  return {
    viewer: TEXT_VIEWER,
    file: {
      name, text: content, size: attachment.size, truncated: false, binary: false,
      title: LOAD_TEXTS.storedText, warning: content.trim() ? LOAD_TEXTS.storedTextWarning : LOAD_TEXTS.noOriginal,
    },
  };
}

export async function loadAttachment(files: ProjectFiles | null, attachment: Attachment, account: string): Promise<Loaded> {
  const key = attachment.storageId || attachment.id;
  if (key) {
    try {
      const original = await loadOriginal(account, key);
      const bytes = new Uint8Array(original.bytes);
      return fromBytes(attachment.name, { bytes, size: bytes.length, modified: null });
    } catch (error) {
      if (attachment.storageId) throw error;
    }
  }
  if (files && readablePath(attachment.path)) {
    const [folder, relative] = splitPath(attachment.path!);
    return fromBytes(attachment.name, await files.readBytes(folder, relative));
  }
  return substituteView(attachment);
}

export function loadMemory(name: string, bytes: Uint8Array): Loaded {
  return fromBytes(name, { bytes, size: bytes.length, modified: null });
}

export async function loadTarget(files: ProjectFiles | null, target: FileViewerTarget): Promise<Loaded> {
  switch (target.kind) {
    case "project":
      if (!files || !target.projectPath || !target.path) throw new LoadError(LOAD_TEXTS.unavailable);
      return loadProjectFile(files, target.projectPath, target.path);
    case "attachment":
      return loadAttachment(files, target.attachment, target.account);
    case "memory":
      return loadMemory(target.name, target.bytes);
  }
}
