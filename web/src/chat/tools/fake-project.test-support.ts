// A project folder held in memory that answers the native project commands
// the way the desktop side does (same answer keys, same refusal texts):
// text reads, writes, edits and listings for the project tools, byte reads
// and writes for the document tools; every call is recorded.
import { createHash } from "node:crypto";
import type { HandlerContext } from "./executor/handlers";
import type { ProjectDeps } from "./project/files";

export const FOLDER = "/home/u/app";
export const NOT_FOUND = "No such file or directory (os error 2)";

const sha = (text: string) => createHash("sha256").update(text).digest("hex");
const encode = (text: string) => new TextEncoder().encode(text);

export class FakeProject {
  // Relative path → contents, as text or as bytes.
  readonly files = new Map<string, string | Uint8Array>();
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  // Per command: answer or failure replacing the built-in behaviour.
  readonly overrides = new Map<string, (args: Record<string, unknown>) => unknown>();
  // Relative path → error text of a byte read.
  readonly failures = new Map<string, string>();
  bound = new Set([
    "project_list_dir",
    "project_read_file",
    "project_search",
    "project_write_file",
    "project_edit_file",
    "project_make_dir",
    "filesystem_make_dir",
    "project_run_command",
    "project_read_bytes",
    "project_write_bytes",
    "documents_folder",
  ]);
  private writeError: string | null = null;

  constructor(files: Record<string, string | Uint8Array> = {}) {
    for (const [path, contents] of Object.entries(files)) this.files.set(path, contents);
  }

  deps(folder: string | null = FOLDER): ProjectDeps {
    return {
      folderOf: () => folder,
      bound: (command) => this.bound.has(command),
      invoke: this.invoke,
      now: () => 1000,
    };
  }

  text(path: string): string | undefined {
    const contents = this.files.get(path);
    return contents instanceof Uint8Array ? new TextDecoder().decode(contents) : contents;
  }

  bytes(path: string): Uint8Array | undefined {
    const contents = this.files.get(path);
    return typeof contents === "string" ? encode(contents) : contents;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command);
  }

  failWrites(text: string): void {
    this.writeError = text;
  }

  readonly invoke = async (command: string, args: object): Promise<unknown> => {
    const a = args as Record<string, unknown>;
    this.calls.push({ command, args: a });
    const override = this.overrides.get(command);
    if (override) return override(a);
    const relative = String(a.relative ?? "");
    switch (command) {
      case "documents_folder":
        return "/home/u/Documents/Zendrik";
      case "project_read_bytes": {
        const failure = this.failures.get(relative);
        if (failure) throw failure;
        const bytes = this.bytes(relative);
        if (!bytes) throw NOT_FOUND;
        return { base64: Buffer.from(bytes).toString("base64"), modified: 1, size: bytes.length };
      }
      case "project_write_bytes": {
        if (this.writeError) throw this.writeError;
        const bytes = new Uint8Array(Buffer.from(String(a.base64), "base64"));
        this.files.set(relative, bytes);
        return { bytes: bytes.length, full: `${a.path}/${relative}`, path: relative };
      }
      case "project_read_file": {
        const text = this.text(relative);
        if (text === undefined) throw `файл не найден: ${relative}`;
        const size = encode(text).length;
        const total = text === "" ? 0 : text.split("\n").length - (text.endsWith("\n") ? 1 : 0);
        return { binary: false, content: text, modified: 0, sha256: sha(text), size, total_lines: total, truncated: false };
      }
      case "project_write_file": {
        const old = this.text(relative);
        const expected = a.expectedSha256;
        if (old !== undefined && expected === "absent") throw "Файл уже существует; expected_sha256=\"absent\" его не заменяет.";
        if (old !== undefined && typeof expected === "string" && expected !== "absent" && expected !== sha(old)) {
          throw "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.";
        }
        const text = a.mode === "append" ? (old ?? "") + String(a.contents) : String(a.contents);
        this.files.set(relative, text);
        return { bytes: encode(String(a.contents)).length, change: null, full: `${a.path}/${relative}`, path: relative, sha256: sha(text) };
      }
      case "project_edit_file": {
        const old = this.text(relative);
        if (old === undefined) throw `файл не найден: ${relative}`;
        const count = old.split(String(a.oldText)).length - 1;
        if (count === 0) throw "текст не найден в файле";
        if (count > 1 && a.replaceAll !== true) throw `текст встречается ${count} раз`;
        this.files.set(relative, old.split(String(a.oldText)).join(String(a.newText)));
        return { change: null, full: `${a.path}/${relative}`, path: relative, replaced: a.replaceAll ? count : 1 };
      }
      case "project_list_dir": {
        const prefix = relative === "" ? "" : `${relative}/`;
        const names = [...this.files.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/"));
        return names.sort().map((p) => ({ dir: false, name: p.slice(prefix.length), path: p, size: this.files.get(p)!.length }));
      }
      case "project_make_dir":
        return { full: `${a.path}/${relative}`, path: relative };
      default:
        throw `Command ${command} not found`;
    }
  };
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
