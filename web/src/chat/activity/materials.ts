// The materials of a reply: the notes and boards its run created or opened
// and the files it produced, taken from its finished tool items, each once
// (the latest title wins).
import type { ExecItem } from "./types";

export interface Material {
  kind: "note" | "board" | "file";
  // "note:<id>", "board:<id>" or "file:<path>".
  key: string;
  title: string;
  // A note's or board's link ("zendrik://note/<id>", "zendrik://draw/<id>").
  link?: string;
  // A file: its folder and its name in it.
  folder?: string;
  name?: string;
}

export const MATERIAL_SERVICES = { note: "Zendrik Notes · Заметка", board: "Zendrik Draw · Доска" } as const;

const NOTE_TOOLS = new Set(["notes_create", "notes_update", "notes_read", "notes_open"]);
const BOARD_TOOLS = new Set(["draw_create_diagram", "draw_add_diagram", "draw_read", "draw_open"]);
const ID_SHAPE = /^[A-Za-z0-9_@:-]{1,200}$/;

const text = (value: unknown) => (typeof value === "string" ? value.trim() : "");
const done = (item: ExecItem) => item.status === "completed" || item.status === "succeeded";

// The id a note or board tool named: its arguments, else the link or
// "(id …)" in its answer.
function materialId(item: ExecItem, scheme: "note" | "draw", keys: readonly string[]): string {
  for (const key of keys) {
    const value = text(item.args?.[key]);
    if (ID_SHAPE.test(value)) return value;
  }
  const output = text(item.output);
  const link = new RegExp(`zendrik://${scheme}/([^\\s)»"]+)`).exec(output);
  if (link) {
    try {
      const id = decodeURIComponent(link[1]).replace(/[.,;]+$/, "");
      if (ID_SHAPE.test(id)) return id;
    } catch {
      // A broken escape names nothing.
    }
  }
  const named = /\(id ([A-Za-z0-9_@:-]{1,200})\)/.exec(output);
  return named ? named[1] : "";
}

// The title a tool gave or answered («…»), else the id.
function materialTitle(item: ExecItem, id: string): string {
  const given = text(item.args?.title);
  if (given) return given;
  const quoted = /«([^»]{1,200})»/.exec(text(item.output));
  return quoted ? quoted[1] : id;
}

// A path as its folder and name; null for one without a folder.
function splitPath(path: string): { folder: string; name: string } | null {
  const at = path.lastIndexOf("/");
  if (at <= 0 || at === path.length - 1) return null;
  return { folder: path.slice(0, at), name: path.slice(at + 1) };
}

// The file a tool produced: a created document (its answer names the full
// path), or a file the run wrote anew in its project folder.
function producedFile(item: ExecItem, projectPath: string | undefined): string {
  const command = text(item.command);
  if (command === "document_create") {
    const created = /^Создан [A-Z]+: (.+?) \(\d+ стр\.\)/m.exec(text(item.output));
    return created ? created[1] : "";
  }
  if (command === "project_write_file" && item.change?.kind === "create") {
    const path = text(item.args?.path) || text(item.target);
    if (path.startsWith("/")) return path;
    if (path && projectPath) return `${projectPath.replace(/\/+$/, "")}/${path.replace(/^\.\//, "")}`;
  }
  return "";
}

export function replyMaterials(items: readonly ExecItem[], projectPath?: string): Material[] {
  const found = new Map<string, Material>();
  const keep = (material: Material) => {
    found.delete(material.key);
    found.set(material.key, material);
  };
  for (const item of items) {
    if (item.kind !== "tool" || !done(item)) continue;
    const command = text(item.command);
    if (NOTE_TOOLS.has(command)) {
      const id = materialId(item, "note", ["id", "note_id", "noteId"]);
      if (id) keep({ kind: "note", key: `note:${id}`, title: materialTitle(item, id), link: `zendrik://note/${encodeURIComponent(id)}` });
    } else if (BOARD_TOOLS.has(command)) {
      const id = materialId(item, "draw", ["id", "board_id", "boardId"]);
      if (id) keep({ kind: "board", key: `board:${id}`, title: materialTitle(item, id), link: `zendrik://draw/${encodeURIComponent(id)}` });
    } else {
      const path = producedFile(item, projectPath);
      const parts = path ? splitPath(path) : null;
      if (parts) keep({ kind: "file", key: `file:${path}`, title: parts.name, ...parts });
    }
  }
  return [...found.values()];
}
