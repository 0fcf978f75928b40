// A project folder held in memory that answers the native project commands
// the way the desktop side does (same answer keys, same refusal texts),
// recording every call, for the tool tables.
import { createHash } from "node:crypto";
import type { HandlerContext } from "../executor/handlers";
import type { ProjectDeps } from "./files";

export const FOLDER = "/home/u/app";

const sha = (text: string) => createHash("sha256").update(text).digest("hex");

export class FakeProject {
  readonly files = new Map<string, string>();
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  // Per command: answer or failure replacing the built-in behaviour.
  readonly overrides = new Map<string, (args: Record<string, unknown>) => unknown>();
  bound = new Set([
    "project_list_dir",
    "project_read_file",
    "project_search",
    "project_write_file",
    "project_edit_file",
    "project_make_dir",
    "filesystem_make_dir",
    "project_run_command",
  ]);

  constructor(files: Record<string, string> = {}) {
    for (const [path, text] of Object.entries(files)) this.files.set(path, text);
  }

  deps(folder: string | null = FOLDER): ProjectDeps {
    return {
      folderOf: () => folder,
      bound: (command) => this.bound.has(command),
      invoke: async (command, args) => this.invoke(command, args as Record<string, unknown>),
      now: () => 1000,
    };
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  private async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const override = this.overrides.get(command);
    if (override) return override(args);
    const relative = String(args.relative ?? "");
    switch (command) {
      case "project_read_file": {
        const text = this.files.get(relative);
        if (text === undefined) throw `файл не найден: ${relative}`;
        const size = new TextEncoder().encode(text).length;
        const total = text === "" ? 0 : text.split("\n").length - (text.endsWith("\n") ? 1 : 0);
        return { binary: false, content: text, modified: 0, sha256: sha(text), size, total_lines: total, truncated: false };
      }
      case "project_write_file": {
        const old = this.files.get(relative);
        const expected = args.expectedSha256;
        if (old !== undefined && expected === "absent") throw "Файл уже существует; expected_sha256=\"absent\" его не заменяет.";
        if (old !== undefined && typeof expected === "string" && expected !== "absent" && expected !== sha(old)) {
          throw "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.";
        }
        const text = args.mode === "append" ? (old ?? "") + String(args.contents) : String(args.contents);
        this.files.set(relative, text);
        return { bytes: new TextEncoder().encode(String(args.contents)).length, change: null, full: `${args.path}/${relative}`, path: relative, sha256: sha(text) };
      }
      case "project_edit_file": {
        const old = this.files.get(relative);
        if (old === undefined) throw `файл не найден: ${relative}`;
        const count = old.split(String(args.oldText)).length - 1;
        if (count === 0) throw "текст не найден в файле";
        if (count > 1 && args.replaceAll !== true) throw `текст встречается ${count} раз`;
        this.files.set(relative, old.split(String(args.oldText)).join(String(args.newText)));
        return { change: null, full: `${args.path}/${relative}`, path: relative, replaced: args.replaceAll ? count : 1 };
      }
      case "project_list_dir": {
        const prefix = relative === "" ? "" : `${relative}/`;
        const names = [...this.files.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/"));
        return names.sort().map((p) => ({ dir: false, name: p.slice(prefix.length), path: p, size: this.files.get(p)!.length }));
      }
      case "project_make_dir":
        return { full: `${args.path}/${relative}`, path: relative };
      default:
        throw `Command ${command} not found`;
    }
  }
}

export function context(overrides: Partial<HandlerContext> = {}): HandlerContext {
  return {
    signal: new AbortController().signal,
    runId: "run-1",
    operationId: "op-1",
    chatId: "chat-1",
    scope: { accountId: "a", workspaceId: "w" },
    bridges: {},
    route: { id: "t", serverId: "zendrik-project", name: "t" },
    ...overrides,
  };
}
