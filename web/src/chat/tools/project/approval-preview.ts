// What the file-change dialog shows before a write or edit runs: the file
// as it is and as the call would leave it, as a change preview. Binary or
// cut-short files, a missing file for an edit, and an edit whose old text
// is empty, absent or found several times without replace_all show none.
import { invokeCommand } from "../../../frame/invoke";
import { CONTENT_NAMES, errorText, PATH_NAMES, relativePath, textArg } from "./common";
import type { Outcome } from "./files";
import { changePreview, previewText } from "./preview";
import { withoutReadHeader } from "./write";

export interface ChangeShown {
  path: string;
  create: boolean;
  diff: string | null; // null: nothing can be shown
}

export type ReadCurrent = (folder: string, relative: string) => Promise<Outcome>;

const nativeRead: ReadCurrent = async (folder, relative) => {
  try {
    const value = await invokeCommand("project_read_file", { path: folder, relative });
    return { ok: true, value: value && typeof value === "object" ? (value as Record<string, unknown>) : {} };
  } catch (error) {
    return { ok: false, text: errorText(error) };
  }
};

const occurrences = (text: string, part: string) => text.split(part).length - 1;

// The preview of a project_write_file or project_edit_file call; undefined
// when the call names no file inside the folder.
export async function approvalChange(
  toolName: string,
  args: Record<string, unknown>,
  folder: string,
  read: ReadCurrent = nativeRead,
): Promise<ChangeShown | undefined> {
  const others = toolName === "project_write_file" ? [CONTENT_NAMES as readonly string[], ["mode", "expected_sha256"]] : [["old_text", "new_text"]];
  const relative = relativePath(textArg(args, PATH_NAMES, others), folder);
  if (!relative.ok || relative.path === "") return undefined;
  const path = relative.path;
  const current = await read(folder, path);
  const exists = current.ok;
  const readable = current.ok && current.value.binary !== true && current.value.truncated !== true && typeof current.value.content === "string";
  const before = readable ? (current.value.content as string) : "";
  if (toolName === "project_write_file") {
    if (exists && !readable) return { path, create: false, diff: null };
    const named = textArg(args, CONTENT_NAMES, [PATH_NAMES, ["mode", "expected_sha256"]]);
    const content = withoutReadHeader(named ?? (typeof args.content === "string" ? args.content : ""), path);
    const after = args.mode === "append" ? before + content : content;
    return { path, create: !exists, diff: previewText(changePreview(path, before, after, !exists)) };
  }
  const oldText = typeof args.old_text === "string" ? args.old_text : "";
  const newText = typeof args.new_text === "string" ? args.new_text : "";
  if (!readable || oldText === "") return { path, create: false, diff: null };
  const count = occurrences(before, oldText);
  const all = args.replace_all === true;
  if (count === 0 || (count > 1 && !all)) return { path, create: false, diff: null };
  const at = before.indexOf(oldText);
  const after = all ? before.split(oldText).join(newText) : before.slice(0, at) + newText + before.slice(at + oldText.length);
  return { path, create: false, diff: previewText(changePreview(path, before, after, false)) };
}
