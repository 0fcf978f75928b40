// The composer's "@" and "/" offers in an open chat: the fixed mentions and
// commands, and after "@file:" the entries of the chat's project folder as
// the native listing answers them, folder by folder.
import { invokeCommand } from "../../frame/invoke";
import { offersAt, type Offer, type OfferMatch } from "../composer/offers";
import type { Project, ChatSession } from "../sessions/records";

export const FILE_MENTION = "@file:";
const SHOWN = 50;

export interface FolderEntry {
  path: string; // relative to the project folder
  dir: boolean;
}

// The folder whose entries the token after "@file:" names: everything up to
// its last "/" ("" for the root).
export function folderOf(partial: string): string {
  const cut = partial.lastIndexOf("/");
  return cut < 0 ? "" : partial.slice(0, cut);
}

// The offers at the caret. Without a project folder the mentions stay the
// fixed ones; with one, "@file" continues into the folder's entries, which
// `listed` gives for a folder once read (undefined while not yet read).
export function chatOffersAt(
  text: string,
  caret: number,
  hasFolder: boolean,
  listed: (folder: string) => readonly FolderEntry[] | undefined,
): OfferMatch | null {
  const before = text.slice(0, caret);
  const file = /(^|\s)@file:(\S*)$/u.exec(before);
  if (file && hasFolder) {
    const partial = file[2];
    const entries = listed(folderOf(partial));
    if (!entries) return null;
    const wanted = partial.toLowerCase();
    const offers: Offer[] = entries
      .filter((e) => e.path.toLowerCase().startsWith(wanted))
      .slice(0, SHOWN)
      .map((e) => (e.dir ? { value: `${FILE_MENTION}${e.path}/`, label: "Папка" } : { value: `${FILE_MENTION}${e.path}`, label: "Файл" }));
    return offers.length ? { offers, start: caret - partial.length - FILE_MENTION.length, end: caret } : null;
  }
  const match = offersAt(text, caret);
  if (!match || !hasFolder) return match;
  // The file mention opens the folder's listing instead of ending the word.
  return { ...match, offers: match.offers.map((o) => (o.value === "@file" ? { ...o, value: FILE_MENTION } : o)) };
}

// The project folder of a chat: its own working tree, else its project's.
export function chatFolder(session: ChatSession | undefined, projects: readonly Project[]): string | null {
  if (!session) return null;
  if (session.worktreePath) return session.worktreePath;
  return projects.find((p) => p.id === session.projectId)?.path ?? null;
}

interface ListedEntry {
  path?: unknown;
  dir?: unknown;
}

// One folder's entries through the native listing, folders first.
export async function listFolder(root: string, relative: string): Promise<FolderEntry[]> {
  const answer = await invokeCommand<ListedEntry[]>("project_list_dir", { path: root, relative });
  const entries = (Array.isArray(answer) ? answer : [])
    .filter((e): e is { path: string; dir?: unknown } => typeof e?.path === "string" && e.path !== "")
    .map((e) => ({ path: e.path.replace(/\/+$/, ""), dir: e.dir === true }));
  return entries.sort((a, b) => (a.dir === b.dir ? a.path.localeCompare(b.path) : a.dir ? -1 : 1));
}

// "/compact" with an optional focus, as sent from the composer.
export function compactCommand(text: string): { focus: string | null } | null {
  const found = /^\s*\/compact(?:\s+([\s\S]*))?$/u.exec(text);
  if (!found) return null;
  const focus = (found[1] ?? "").trim();
  return { focus: focus || null };
}
