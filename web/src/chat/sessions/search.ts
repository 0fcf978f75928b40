// The chat list's search: the chats that are not in the trash whose title
// holds the query, in list order, case-insensitively. The lower-case titles
// are computed once per list of chats, so a keystroke only compares.
import type { ChatSession } from "./records";

export interface SearchIndex {
  sessions: readonly ChatSession[];
  titles: readonly string[];
}

const NOTHING: readonly ChatSession[] = [];

export function searchIndex(sessions: readonly ChatSession[]): SearchIndex {
  const open = sessions.filter((s) => !s.trashed);
  return { sessions: open, titles: open.map((s) => s.title.toLowerCase()) };
}

// `query` is the trimmed, lower-cased text of the search field.
export function searchTitles(index: SearchIndex, query: string): readonly ChatSession[] {
  if (query === "") return NOTHING;
  const found: ChatSession[] = [];
  for (let i = 0; i < index.titles.length; i += 1) {
    if (index.titles[i].includes(query)) found.push(index.sessions[i]);
  }
  return found;
}
