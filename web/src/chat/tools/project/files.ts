// How the project tools reach files: the native project commands, or, for
// a run whose writes the agent engine persists, the engine's read and write
// of the work item. A bridge's refusal codes become the texts the native
// commands give, so both paths answer the model alike.
import { commandBound, invokeCommand } from "../../../frame/invoke";
import type { HandlerContext } from "../executor/handlers";
import { errorText } from "./common";

export type Invoke = (command: string, args: object) => Promise<unknown>;

export interface ProjectDeps {
  // The chat's working folder for a call; null or blank when it has none.
  folderOf: (context: HandlerContext) => string | null | undefined;
  invoke?: Invoke;
  bound?: (command: string) => boolean;
  now?: () => number;
}

// The engine's bridges for a work item, as the kernel client hands them
// over: each takes the request of the matching native command without the
// folder and answers as that command does.
export interface ReadRequest {
  path: string;
  startLine?: number;
  lineCount?: number;
}
export interface WriteRequest {
  path: string;
  contents: string;
  mode: "overwrite" | "append";
  expectedSha256?: string;
}
export interface EngineFileBridges {
  read?: (request: ReadRequest) => Promise<unknown>;
  write?: (request: WriteRequest) => Promise<unknown>;
}

// A full replace without the run's verified version of the file.
export const NO_VERSION_TEXT = "Нет проверенной версии файла для этого чата. Прочитай файл через project_read_file перед полной заменой.";

// The native texts of the engine's refusal codes.
export const BRIDGE_CODE_TEXTS: Readonly<Record<string, string>> = {
  expected_sha256_required: "Для полной замены существующего файла нужен expected_sha256 из свежего project_read_file.",
  no_verified_version: NO_VERSION_TEXT,
  file_changed: "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.",
  file_exists: "Файл уже существует; expected_sha256=\"absent\" его не заменяет.",
  invalid_expected_sha256: "Некорректный expected_sha256: нужен sha256 прочитанного файла либо absent.",
  file_too_large: "Файл слишком большой для полной замены; используй project_edit_file.",
  invalid_mode: "неизвестный режим записи: допустимы \"overwrite\" и \"append\"",
  content_too_large: "Слишком большое содержимое за один вызов.",
  outside_project: "путь вне папки проекта",
};

function bridgeText(error: unknown, path: string): string {
  const code = error && typeof error === "object" ? (error as { code?: unknown }).code : undefined;
  if (code === "not_found") return `файл не найден: ${path}`;
  if (typeof code === "string" && code in BRIDGE_CODE_TEXTS) return BRIDGE_CODE_TEXTS[code];
  return errorText(error);
}

export type Outcome<T = Record<string, unknown>> = { ok: true; value: T } | { ok: false; text: string };

const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export class ProjectFiles {
  readonly folder: string;
  private readonly deps: ProjectDeps;
  private readonly bridges: EngineFileBridges;

  constructor(deps: ProjectDeps, context: HandlerContext, folder: string) {
    this.deps = deps;
    this.folder = folder;
    const bridges = context.bridges as Record<string, unknown>;
    this.bridges = {
      read: typeof bridges.read === "function" ? (bridges.read as EngineFileBridges["read"]) : undefined,
      write: typeof bridges.write === "function" ? (bridges.write as EngineFileBridges["write"]) : undefined,
    };
  }

  // Whether a native command is there (or an engine bridge replaces it).
  has(command: string): boolean {
    if (command === "project_read_file" && this.bridges.read) return true;
    if (command === "project_write_file" && this.bridges.write) return true;
    return (this.deps.bound ?? commandBound)(command);
  }

  async call<T = unknown>(command: string, args: object): Promise<Outcome<T>> {
    try {
      const value = await (this.deps.invoke ?? invokeCommand)(command, args);
      return { ok: true, value: value as T };
    } catch (error) {
      return { ok: false, text: errorText(error) };
    }
  }

  async read(path: string, range?: { startLine: number; lineCount: number }): Promise<Outcome> {
    if (this.bridges.read) {
      try {
        return { ok: true, value: asObject(await this.bridges.read({ path, ...range })) };
      } catch (error) {
        return { ok: false, text: bridgeText(error, path) };
      }
    }
    const answer = await this.call("project_read_file", { path: this.folder, relative: path, ...range });
    return answer.ok ? { ok: true, value: asObject(answer.value) } : answer;
  }

  async write(request: WriteRequest): Promise<Outcome> {
    if (this.bridges.write) {
      try {
        return { ok: true, value: asObject(await this.bridges.write(request)) };
      } catch (error) {
        return { ok: false, text: bridgeText(error, request.path) };
      }
    }
    const args: Record<string, unknown> = { path: this.folder, relative: request.path, contents: request.contents, mode: request.mode };
    if (request.expectedSha256 !== undefined) args.expectedSha256 = request.expectedSha256;
    const answer = await this.call("project_write_file", args);
    return answer.ok ? { ok: true, value: asObject(answer.value) } : answer;
  }
}
