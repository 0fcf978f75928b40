// The project tools that look around and make folders: the listing of a
// folder, the search over the project's text files, a folder inside the
// project, and (server "zendrik-filesystem") a folder anywhere.
import type { HandlerContext } from "../executor/handlers";
import { commandBound, invokeCommand } from "../../../frame/invoke";
import { errorText, fullPath, PATH_NAMES, QUERY_NAMES, textArg } from "./common";
import { errorAnswer, failureAnswer, type ProjectAnswer, type ProjectCall } from "./answer";
import type { ProjectDeps } from "./files";

export const EMPTY_FOLDER = "Папка пуста.";
export const SEARCH_CUT = "…(показаны первые 200 совпадений)";
export const nothingFound = (query: string) => `Ничего не найдено по «${query}».`;

interface ListEntry {
  path?: unknown;
  dir?: unknown;
  size?: unknown;
}

export async function listFiles(call: ProjectCall): Promise<ProjectAnswer> {
  const listed = await call.files.call<ListEntry[]>("project_list_dir", { path: call.folder, relative: call.path });
  if (!listed.ok) return failureAnswer(call, listed.text);
  const entries = Array.isArray(listed.value) ? listed.value : [];
  const lines = [fullPath(call.folder, call.path)];
  if (entries.length === 0) lines.push(EMPTY_FOLDER);
  for (const entry of entries) {
    const path = typeof entry.path === "string" ? entry.path : "";
    if (entry.dir === true) lines.push(`${path}/`);
    else lines.push(`${path}  (${typeof entry.size === "number" ? entry.size : "?"} Б)`);
  }
  return { text: lines.join("\n") };
}

interface SearchAnswer {
  matches?: { path?: unknown; line?: unknown; text?: unknown }[];
  limited?: unknown;
}

export async function searchFiles(call: ProjectCall): Promise<ProjectAnswer> {
  // The query comes from its own names only: `path` is the subfolder.
  const query = textArg(call.args, QUERY_NAMES, [PATH_NAMES]) ?? "";
  const found = await call.files.call<SearchAnswer>("project_search", { path: call.folder, query, subfolder: call.path });
  if (!found.ok) return failureAnswer(call, found.text);
  const matches = Array.isArray(found.value?.matches) ? found.value.matches : [];
  if (matches.length === 0) return { text: nothingFound(query) };
  const lines = matches.map((match) => {
    const line = typeof match.line === "number" ? `:${match.line}` : "";
    return `${typeof match.path === "string" ? match.path : ""}${line}  ${typeof match.text === "string" ? match.text : ""}`;
  });
  if (found.value?.limited === true) lines.push(SEARCH_CUT);
  return { text: lines.join("\n") };
}

export async function makeProjectDir(call: ProjectCall): Promise<ProjectAnswer> {
  const made = await call.files.call<{ full?: unknown }>("project_make_dir", { path: call.folder, relative: call.path });
  if (!made.ok) return errorAnswer(made.text);
  const full = typeof made.value?.full === "string" ? made.value.full : fullPath(call.folder, call.path);
  return { text: `Создана папка: ${full}` };
}

export const FS_BAD_PATH = "Укажи явный абсолютный путь новой папки, без ~ и .. . Если место неизвестно, задай пользователю вопрос.";
export const FS_UNAVAILABLE = "Создание папок доступно только в приложении Desktop.";
export const FS_UNCONFIRMED = "Не удалось подтвердить создание папки.";
export const fsFailure = (path: string, error: string) => `Не удалось создать папку ${path}: ${error}. Разрешения операционной системы не обходятся.`;

// An absolute path (Unix, drive letter or network share) of 1 to 4,096
// characters without NUL and without ".." segments.
export function acceptableNewFolder(path: unknown): path is string {
  if (typeof path !== "string" || path.length < 1 || path.length > 4096 || path.includes("\0")) return false;
  const absolute = path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || /^\\\\[^\\/]+[\\/][^\\/]+/.test(path);
  if (!absolute) return false;
  return !path.split(/[\\/]/).includes("..");
}

export async function filesystemMakeDir(deps: ProjectDeps, args: Record<string, unknown>, _context: HandlerContext): Promise<ProjectAnswer> {
  const path = textArg(args, PATH_NAMES);
  if (!acceptableNewFolder(path)) return errorAnswer(FS_BAD_PATH);
  if (!(deps.bound ?? commandBound)("filesystem_make_dir")) return errorAnswer(FS_UNAVAILABLE);
  let answer: unknown;
  try {
    answer = await (deps.invoke ?? invokeCommand)("filesystem_make_dir", { path });
  } catch (error) {
    return errorAnswer(fsFailure(path, errorText(error)));
  }
  const made = answer && typeof answer === "object" ? (answer as { full?: unknown; created?: unknown }) : {};
  if (typeof made.full !== "string" || typeof made.created !== "boolean") return errorAnswer(FS_UNCONFIRMED);
  return { text: `${made.created ? "Создана папка" : "Папка уже существует"}: ${made.full}. Рабочая папка задачи не изменена.` };
}
