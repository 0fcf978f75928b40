// The side panel's project folders: the records plus a pseudo folder for
// every project name whose record is gone, pinned first, then by name in
// Russian collation.
import type { ChatSession, Project } from "./records";

export interface ProjectFolder {
  id: string;
  name: string;
  path: string | null;
  pinned: boolean;
  pseudo: boolean;
  project: Project | null;
}

const collator = new Intl.Collator("ru");

export function projectFolders(projects: readonly Project[], sessions: readonly ChatSession[]): ProjectFolder[] {
  const ids = new Set(projects.map((p) => p.id));
  const folders: ProjectFolder[] = projects.map((p) => ({
    id: p.id,
    name: p.name,
    path: p.path,
    pinned: p.pinned,
    pseudo: false,
    project: p,
  }));
  const pseudo = new Set<string>();
  for (const s of sessions) {
    if (s.trashed || !s.projectName || (s.projectId !== null && ids.has(s.projectId))) continue;
    const id = `name:${s.projectName.toLowerCase()}`;
    if (pseudo.has(id)) continue;
    pseudo.add(id);
    folders.push({ id, name: s.projectName, path: null, pinned: false, pseudo: true, project: null });
  }
  return folders.sort((a, b) => Number(b.pinned) - Number(a.pinned) || collator.compare(a.name, b.name));
}

// The folder a chat shows under, or null for the chats section.
export function folderIdOf(session: ChatSession, projects: readonly Project[]): string | null {
  if (session.projectId !== null && projects.some((p) => p.id === session.projectId)) return session.projectId;
  return session.projectName ? `name:${session.projectName.toLowerCase()}` : null;
}

// The open chats (neither trashed nor archived) by folder id in one pass,
// and those in no folder; each list keeps the order of `sessions`.
export function openChatsByFolder(
  sessions: readonly ChatSession[],
  projects: readonly Project[],
): { byFolder: Map<string, ChatSession[]>; loose: ChatSession[] } {
  const ids = new Set(projects.map((p) => p.id));
  const byFolder = new Map<string, ChatSession[]>();
  const loose: ChatSession[] = [];
  for (const session of sessions) {
    if (session.trashed || session.archived) continue;
    const folder =
      session.projectId !== null && ids.has(session.projectId)
        ? session.projectId
        : session.projectName
          ? `name:${session.projectName.toLowerCase()}`
          : null;
    if (folder === null) loose.push(session);
    else if (byFolder.has(folder)) byFolder.get(folder)!.push(session);
    else byFolder.set(folder, [session]);
  }
  return { byFolder, loose };
}
