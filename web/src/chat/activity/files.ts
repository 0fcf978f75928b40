// The file changes of a reply, from its run's file checkpoint, and the texts
// of their undo.
import { changedFiles, counted } from "./plural";

export interface CheckpointFile {
  path: string;
  projectPath: string;
  isNew: boolean;
  added: number;
  removed: number;
  diff?: string;
  undoable: boolean;
}

export interface FileCheckpoint {
  version: 1;
  id: string;
  state: "open" | "undoing" | "undone" | "blocked";
  files: CheckpointFile[];
  undo?: { restored: number; total: number; conflicts: string[] };
}

export const FILE_TEXTS = {
  isNew: "новый",
  noPreview: "Предпросмотр этого изменения не сохранён.",
  collapse: "Свернуть список",
  review: "Просмотр изменений",
  reviewTitle: "Файлы, изменённые в этом ответе",
  closeReview: "Закрыть просмотр изменений",
  undo: "Отменить",
  resume: "Продолжить отмену",
  ask: "Вернуть файлы к состоянию до этого ответа? Новые файлы будут удалены. Более поздние правки защищены проверкой.",
  back: "Назад",
  confirm: "Отменить правки файлов",
  confirming: "Восстанавливаем…",
  conflict: "Отмена остановлена: эти файлы изменились или требуют проверки. Они не перезаписаны.",
  undone: "Правки файлов отменены",
  blocked: "Автоматическая отмена недоступна: запись файла требует проверки.",
  copies: "Сохранённые копии для восстановления",
  failed: "Не удалось отменить правки файлов.",
} as const;

export const FILES_SHOWN = 5;

// "Изменён 1 файл", "Изменено 2 файла", "Изменено 5 файлов".
export function changesHeading(count: number): string {
  const text = changedFiles(count);
  return text[0].toUpperCase() + text.slice(1);
}

export const showMore = (count: number) => `Показать ещё ${counted(count, "файл", "файла", "файлов")}`;
export const viewChanges = (path: string) => `Посмотреть изменения: ${path}`;
export const undoScope = (count: number) =>
  `Только встроенные файловые правки · ${count}. Команды, внешние действия и созданные папки не отменяются.`;
export const undoProgress = (restored: number, total: number) =>
  `Восстановлено ${restored} из ${total} файлов.`;

// The folder and name of a path, for the list.
export function splitPath(path: string): { name: string; folder: string } {
  const at = path.lastIndexOf("/");
  return at < 0 ? { name: path, folder: "" } : { name: path.slice(at + 1), folder: path.slice(0, at) };
}

// A checkpoint an undo was started on but did not finish: resumable.
export function undoInterrupted(checkpoint: FileCheckpoint): boolean {
  const undo = checkpoint.undo;
  return checkpoint.state === "undoing" || (checkpoint.state === "open" && !!undo && undo.restored > 0 && undo.restored < undo.total);
}

// A file's diff as text: the engine records a write's change preview, whose
// text is its `diff`; any other value shows no diff.
function diffText(diff: unknown): string | undefined {
  if (typeof diff === "string") return diff;
  const text = diff && typeof diff === "object" ? (diff as { diff?: unknown }).diff : undefined;
  return typeof text === "string" ? text : undefined;
}

// A checkpoint read from a run record, or null when it has not this shape;
// its files' diffs are text.
export function checkpointOf(value: unknown): FileCheckpoint | null {
  const c = value as Partial<FileCheckpoint> | null;
  if (!c || typeof c !== "object" || c.version !== 1 || typeof c.id !== "string" || !Array.isArray(c.files)) return null;
  if (!["open", "undoing", "undone", "blocked"].includes(String(c.state))) return null;
  const files = c.files.map((file) => (file?.diff === undefined || typeof file.diff === "string" ? file : { ...file, diff: diffText(file.diff) }));
  return files.every((file, i) => file === c.files![i]) ? (c as FileCheckpoint) : ({ ...c, files } as FileCheckpoint);
}
