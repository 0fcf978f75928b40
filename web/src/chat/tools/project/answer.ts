// A project tool's answer and the steps every call of the project server
// shares before its own work: the working folder, the path made relative
// and, for a missing file, the names alike to the one asked for.
import type { HandlerContext, HandlerResult } from "../executor/handlers";
import type { FileChange } from "../types";
import {
  isNotFound,
  NO_PATH,
  NO_PROJECT,
  notFoundAnswer,
  PATH_NAMES,
  relativePath,
  similarNames,
  splitPath,
  stateOwner,
  textArg,
  toolStateOf,
  type ProjectToolState,
} from "./common";
import { ProjectFiles, type ProjectDeps } from "./files";
import { previewText, type ChangePreview } from "./preview";

export interface Artifact {
  kind: "file";
  path: string;
  projectPath: string;
  title: string;
}

// What a tool answers: the text the model reads, whether it is an error
// result, and the structured part the interface reads.
export interface ProjectAnswer {
  text: string;
  isError?: boolean;
  structured?: Record<string, unknown>;
  change?: ChangePreview | null;
  fullPath?: string;
}

// Raised when a call failed in a way that may have changed files: the run
// must not take the file as unchanged.
export class UnknownEffect extends Error {
  readonly code = "effect_unknown";
  constructor(message: string) {
    super(message);
    this.name = "UnknownEffect";
  }
}

export const errorAnswer = (text: string): ProjectAnswer => ({ text, isError: true });

// The handler result the executor takes: an error result is a failure
// without effect; a change carries its preview text.
export function handlerResult(answer: ProjectAnswer): HandlerResult {
  if (answer.isError) return { error: { code: "tool_failed", message: answer.text } };
  const result: HandlerResult = { data: answer.text };
  if (answer.change !== undefined && answer.fullPath !== undefined) {
    const change: FileChange = {
      path: answer.fullPath,
      kind: answer.change?.isNew ? "create" : "modify",
      diff: previewText(answer.change),
    };
    // The line counts go along: the run's list of changed files adds them up.
    if (answer.change) {
      change.added = answer.change.added;
      change.removed = answer.change.removed;
    }
    result.change = change;
  }
  return result;
}

// One call of a project tool, once its folder is known.
export interface ProjectCall {
  args: Record<string, unknown>;
  context: HandlerContext;
  files: ProjectFiles;
  folder: string;
  path: string; // relative; blank for the root
  state: ProjectToolState;
  owner: string;
  now: () => number;
}

// Common steps 1-3: the folder and the native command (or bridge) must be
// there, the path is made relative, and tools on a file need one.
export function openCall(
  deps: ProjectDeps,
  args: Record<string, unknown>,
  context: HandlerContext,
  options: { command: string; pathFrom: "aliases" | "path"; needsPath: boolean },
): ProjectCall | ProjectAnswer {
  const folder = deps.folderOf(context);
  if (!folder || folder.trim() === "") return errorAnswer(NO_PROJECT);
  const files = new ProjectFiles(deps, context, folder);
  if (!files.has(options.command)) return errorAnswer(NO_PROJECT);
  const raw = options.pathFrom === "path" ? (typeof args.path === "string" ? args.path : undefined) : textArg(args, PATH_NAMES, otherNames(options.command));
  const relative = relativePath(raw, folder);
  if (!relative.ok) return errorAnswer(relative.error);
  if (options.needsPath && relative.path === "") return errorAnswer(NO_PATH);
  const owner = stateOwner(context.runId, context.chatId);
  return { args, context, files, folder, path: relative.path, state: toolStateOf(owner), owner, now: deps.now ?? Date.now };
}

// The parameters a tool has besides its path: their strings never stand
// in for a missing path.
function otherNames(command: string): string[][] {
  if (command === "project_write_file") return [["content", "contents", "text", "data", "body", "code", "source", "mode", "expected_sha256"]];
  if (command === "project_edit_file") return [["old_text", "new_text"]];
  return [];
}

export const isAnswer = (value: ProjectCall | ProjectAnswer): value is ProjectAnswer => "text" in value;

interface ListedEntry {
  name?: unknown;
  path?: unknown;
  dir?: unknown;
}

// Common step 4 for a failure: a missing file answers with names alike in
// its folder; other failures answer their text.
export async function failureAnswer(call: ProjectCall, text: string): Promise<ProjectAnswer> {
  if (!isNotFound(text)) return errorAnswer(text);
  const { folder, name } = splitPath(call.path);
  let similar: string[] = [];
  const listed = await call.files.call<ListedEntry[]>("project_list_dir", { path: call.folder, relative: folder });
  if (listed.ok && Array.isArray(listed.value)) {
    const names = listed.value
      .filter((entry) => typeof entry.name === "string" && entry.dir !== true)
      .map((entry) => ({ name: entry.name as string, shown: typeof entry.path === "string" ? entry.path : (entry.name as string) }));
    similar = similarNames(name, names);
  }
  return errorAnswer(notFoundAnswer(call.path, similar));
}

// The line of a native syntax check: the kind (20 characters at most),
// and either no parse errors or the first with its place.
export function syntaxLine(syntax: unknown): string | null {
  if (!syntax || typeof syntax !== "object") return null;
  const s = syntax as { kind?: unknown; ok?: unknown; line?: unknown; column?: unknown; message?: unknown };
  const kind = (typeof s.kind === "string" ? s.kind : "").slice(0, 20);
  if (s.ok === true) return `Синтаксис (${kind}): без ошибок разбора (это не проверка работы кода).`;
  let place = "";
  if (typeof s.line === "number") {
    place = `, строка ${s.line}`;
    if (typeof s.column === "number") place += `, столбец ${s.column}`;
  }
  const message = (typeof s.message === "string" ? s.message : "").slice(0, 300);
  return `Синтаксис (${kind}): ОШИБКА${place}: ${message}`;
}

const ARTIFACT_TYPES = new Set([
  "pdf", "doc", "docx", "odt", "rtf", "xls", "xlsx", "ods", "csv", "tsv", "ppt", "pptx", "odp",
  "txt", "md", "markdown", "png", "jpg", "jpeg", "webp", "gif", "svg", "zip",
]);

// The artifact of a written file whose type the chat shows as a file card:
// its path inside the project and the project's folder.
export function artifactOf(path: string, folder: string): Artifact | null {
  const name = splitPath(path).name;
  const dot = name.lastIndexOf(".");
  if (dot < 0 || !ARTIFACT_TYPES.has(name.slice(dot + 1).toLowerCase())) return null;
  return { kind: "file", path, projectPath: folder, title: name };
}
