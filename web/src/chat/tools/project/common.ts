// What every project tool shares: arguments read under the names models
// actually use, the per-run file state that guards overwrites, the path
// rule that keeps a call inside the chat's working folder, the answer for
// a missing file with similar names, and how a failure is classified.

// Models do not always use the declared parameter names: a text parameter
// comes from the first of these names holding a non-blank string.
export const QUERY_NAMES = ["query", "q", "search", "search_query", "searchQuery", "text", "keywords", "term", "prompt"] as const;
export const URL_NAMES = ["url", "uri", "link", "href", "address", "page", "website"] as const;
export const PATH_NAMES = ["path", "file_path", "filePath", "filename", "file", "file_name", "relative_path", "target"] as const;
export const CONTENT_NAMES = ["content", "contents", "text", "data", "body", "code", "source"] as const;

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

// A text parameter from its names; when none holds one but the arguments
// hold exactly one non-blank string, that one. Keys listed in `others`
// belong to the tool's other parameters and never serve as the fallback.
export function textArg(args: Record<string, unknown>, names: readonly string[], others: readonly (readonly string[])[] = []): string | undefined {
  for (const name of names) if (nonBlank(args[name])) return args[name] as string;
  const taken = new Set(others.flat());
  const strings = Object.entries(args).filter(([key, value]) => !taken.has(key) && nonBlank(value));
  return strings.length === 1 ? (strings[0][1] as string) : undefined;
}

// The run's file state. `fileVersions` holds the SHA-256 of the last
// verified full read or write of a file; an overwrite must present it.
export interface ProjectToolState {
  filesSeen: Set<string>;
  fileVersions: Map<string, string>;
  projectWriteAt: number | null;
  pageOpenedAt: number | null;
  // Extractions of documents read during the run, by their key.
  documents: Map<string, unknown>;
}

const states = new Map<string, ProjectToolState>();

export function newToolState(): ProjectToolState {
  return { filesSeen: new Set(), fileVersions: new Map(), projectWriteAt: null, pageOpenedAt: null, documents: new Map() };
}

// The state of a run (else of the chat, else the shared legacy state),
// made on first use.
export function toolStateOf(owner: string): ProjectToolState {
  let state = states.get(owner);
  if (!state) {
    state = newToolState();
    states.set(owner, state);
  }
  return state;
}

// Drops a finished run's state.
export function forgetToolState(owner: string): void {
  states.delete(owner);
}

export function stateOwner(runId: string | undefined, chatId: string | undefined): string {
  return runId || chatId || "legacy";
}

export function versionKey(owner: string, folder: string, path: string): string {
  return JSON.stringify([owner, folder, path]);
}

export function seenKey(folder: string, path: string): string {
  return `${folder}/${path}`;
}

export const SHA256 = /^[0-9a-f]{64}$/;

export const NO_PROJECT =
  "У этого чата нет папки проекта — работать с файлами негде. Скажи пользователю, что для этого чат нужно открыть в проекте с папкой.";
export const NO_PATH = "Не указан путь к файлу (параметр path).";
export const outsideText = (folder: string) => `Файлы этого проекта живут в ${folder}. Укажи путь внутри этой папки, относительно неё.`;
export const unknownToolText = (name: string) => `Неизвестный инструмент ${name}.`;

// The folder without trailing slashes (the root stays "/").
export function folderForm(folder: string): string {
  const trimmed = folder.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

export type Relative = { ok: true; path: string } | { ok: false; error: string };

// A path made relative to the working folder. The folder's own path is
// taken off only when the path is the folder or continues below it with
// "/": compared by characters alone, folder "/p/app" would turn
// "/p/apple/x" into "le/x", another file inside the project.
export function relativePath(raw: string | undefined, folder: string): Relative {
  if (raw === undefined || raw.trim() === "") return { ok: true, path: "" };
  let path = raw;
  const base = folderForm(folder);
  if (path === base) path = "";
  else if (base !== "/" && path.startsWith(`${base}/`)) path = path.slice(base.length + 1);
  else if (path.startsWith("/") || path.startsWith("~")) return { ok: false, error: outsideText(base) };
  for (;;) {
    if (path.startsWith("./")) path = path.slice(2);
    else if (path.startsWith("/")) path = path.slice(1);
    else break;
  }
  return { ok: true, path };
}

// The full path of a project-relative path, for answers.
export function fullPath(folder: string, path: string): string {
  const base = folderForm(folder);
  if (path === "") return base;
  return base === "/" ? `/${path}` : `${base}/${path}`;
}

// The text of a failure as the native side or a bridge gives it.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(error);
}

export function isNotFound(text: string): boolean {
  if (text.includes("текст не найден")) return false;
  return text.includes("No such file") || text.includes("os error 2") || text.includes("файл не найден");
}

// Refusals after which nothing was written.
const KNOWN_REFUSALS = [
  "Для полной замены",
  "Файл изменился после чтения",
  "Файл уже существует",
  "Некорректный expected_sha256",
  "Файл слишком большой для полной замены",
  "текст не найден",
  "текст встречается",
  "не указан текст",
  "файл слишком большой",
  "неизвестный режим записи",
  "Слишком большое содержимое",
  "путь вне папки проекта",
];

export function isKnownRefusal(text: string): boolean {
  return KNOWN_REFUSALS.some((prefix) => text.startsWith(prefix));
}

// Letters, digits and dots of a lower-cased name.
function nameKey(name: string): string {
  return name.toLowerCase().replace(/[^\p{L}\p{N}.]/gu, "");
}

const withoutExtension = (key: string) => {
  const dot = key.lastIndexOf(".");
  return dot > 0 ? key.slice(0, dot) : key;
};

// How alike two file names are: 3 the same name, 2 the same name without
// extension, 1 one containing the other, whole or without extension (both
// at least 4 characters).
export function similarity(wanted: string, name: string): number {
  const a = nameKey(wanted);
  const b = nameKey(name);
  if (a === "" || b === "") return 0;
  if (a === b) return 3;
  const stemA = withoutExtension(a);
  const stemB = withoutExtension(b);
  if (stemA === stemB) return 2;
  const contains = (x: string, y: string) => x.length >= 4 && y.length >= 4 && (x.includes(y) || y.includes(x));
  return contains(a, b) || contains(stemA, stemB) ? 1 : 0;
}

// The best three names alike to `wanted`, best first.
export function similarNames(wanted: string, names: readonly { name: string; shown: string }[]): string[] {
  return names
    .map((entry, index) => ({ entry, index, score: similarity(wanted, entry.name) }))
    .filter((scored) => scored.score > 0)
    .sort((x, y) => y.score - x.score || x.index - y.index)
    .slice(0, 3)
    .map((scored) => scored.entry.shown);
}

export function notFoundAnswer(path: string, similar: readonly string[]): string {
  const hint = similar.length > 0 ? ` Похожие: ${similar.join(", ")} — исправь путь и повтори вызов.` : " Посмотри, что есть, через project_list_files.";
  return `Файла ${path} нет.${hint}`;
}

// The parent folder and the last component of a relative path.
export function splitPath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? { folder: "", name: path } : { folder: path.slice(0, slash), name: path.slice(slash + 1) };
}

// Unicode code points of a text (what the limits in characters count).
export function characters(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0xdc00 || unit > 0xdfff || i === 0 || text.charCodeAt(i - 1) < 0xd800 || text.charCodeAt(i - 1) > 0xdbff) count += 1;
  }
  return count;
}

// The first `limit` UTF-16 units of a text, never splitting a pair.
export function firstUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

export const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;
