// Automatic recall before a new task: the chats, notes and boards of the
// account that match the user's message, found with the memory search, as
// one system message of the turn. Every part may be missing (the search
// switched off, a host without the memory command, a failed search): the
// turn then goes on without the block.

export const RECALL_HEADER =
  "Контекст из памяти Zendrik, подобранный к сообщению пользователя. Он может быть неполным или устаревшим: используй его, только если он относится к вопросу, и не пересказывай без нужды. Блок [ref] раскрывается через memory_read, сущность KIV — через kiv_explain.";
export const ARCHIVE_HEADING = "Из архива (чаты, заметки, доски):";

const MIN_TEXT = 12;
const MAX_CHARS = 2_800;
const BUDGET_SHARE = 0.15;
const SEARCH_LIMIT = 8;
const TAKEN_HITS = 4;
const MIN_MARKED = 2;

// Function words that say nothing about a topic.
const STOP_WORDS = new Set(
  (
    "это как так что чтобы для при про над под без через или если когда где куда там тут все всё весь вся его её их они она оно мне меня мой моя моё мои твой ваш наш был была были было будет быть есть нет уже ещё еще только тоже также можно нужно надо очень просто потом теперь сейчас здесь кто чем чего тогда этот эта эти того этого этой том пожалуйста " +
    "the and for with that this from what when where which who how are was were will would can could should have has had not but you your our their they them its into about then than there here just also please"
  ).split(" "),
);

// Endings cut to bring word forms together ("отчёта", "отчёты" → "отчёт"),
// longest first; the stem keeps at least three letters.
const ENDINGS = [
  "иями", "ями", "ами", "ого", "его", "ому", "ему", "ыми", "ими", "ией",
  "ах", "ях", "ов", "ев", "ей", "ой", "ый", "ий", "ая", "яя", "ое", "ее", "ые", "ие", "ую", "юю", "ом", "ем", "ам", "ям", "ию", "ия",
  "а", "я", "ы", "и", "у", "ю", "е", "о", "ь",
  "ing", "ed", "es", "s",
].sort((a, b) => b.length - a.length);
const MIN_STEM = 3;

function stem(word: string): string {
  for (const ending of ENDINGS) {
    if (word.endsWith(ending) && word.length - ending.length >= MIN_STEM) return word.slice(0, -ending.length);
  }
  return word;
}

const letters = (word: string) => (word.match(/\p{L}/gu) ?? []).length;

// The keywords of a text: words of at least three letters that are not
// function words, stemmed, each once.
export function recallKeywords(text: string): string[] {
  const words = text.toLowerCase().replace(/ё/g, "е").match(/[\p{L}\p{N}]+/gu) ?? [];
  const stems = words.filter((w) => letters(w) >= 3 && !STOP_WORDS.has(w)).map(stem);
  return [...new Set(stems)];
}

// One hit of `memory_search`.
export interface MemoryHit {
  ref: string;
  kind: string;
  sourceId: string;
  role?: string | null;
  createdAt?: number | null;
  title?: string | null;
  snippet: string;
}

const ROLES: Record<string, string> = { user: "пользователь", assistant: "ассистент" };
const russianDate = (ms: number) => new Date(ms).toLocaleDateString("ru-RU");

// "[ref] origin: snippet", where origin tells the chat (its title as the
// chat list has it), note or board, its date and, for a chat, the role.
export function hitLine(hit: MemoryHit, chatTitle?: string | null): string {
  const title = (hit.kind === "chat" ? chatTitle || hit.title : hit.title)?.trim() || "без названия";
  const date = typeof hit.createdAt === "number" && Number.isFinite(hit.createdAt) ? russianDate(hit.createdAt) : null;
  const origin =
    hit.kind === "chat"
      ? [`чат «${title}»`, date, ROLES[hit.role ?? ""] ?? "сводка"]
      : [`${hit.kind === "draw" ? "доска" : "заметка"} «${title}»`, date];
  const snippet = hit.snippet.replace(/\s+/g, " ").trim();
  return `[${hit.ref}] ${origin.filter(Boolean).join(", ")}: ${snippet}`;
}

// A snippet that marks matched words with «» must mark enough distinct
// words: a single common word is no sign the hit is about the message.
function marksEnough(snippet: string, keywordCount: number): boolean {
  const marked = [...snippet.matchAll(/«([^«»]+)»/g)].map((m) => m[1].trim().toLowerCase());
  if (marked.length === 0) return true;
  return new Set(marked).size >= Math.min(MIN_MARKED, keywordCount);
}

function readHit(raw: unknown): MemoryHit | null {
  const hit = raw as Partial<MemoryHit> | null;
  if (!hit || typeof hit.ref !== "string" || typeof hit.kind !== "string" || typeof hit.snippet !== "string") return null;
  return { ...hit, sourceId: typeof hit.sourceId === "string" ? hit.sourceId : "" } as MemoryHit;
}

export interface RecallSetup {
  account: string;
  chatId: string;
  // Whether the user allowed searching past chats and records.
  searchOn: () => boolean;
  // The chats of the account's list (not in the trash), by id: their titles.
  listedChats: () => ReadonlyMap<string, string>;
  // The chat's character budget for the history.
  historyBudget: () => number;
  // `memory_search` through the bridge; null when the host has no such command.
  search: ((args: { account: string; query: string; kinds: null; exclude: string; limit: number }) => Promise<unknown>) | null;
}

// The block for `text`, within the smaller of 2,800 characters and 15 % of
// the history budget; null when nothing was found or the text is too short
// to search for.
export async function recallFor(setup: RecallSetup, text: string, signal?: AbortSignal): Promise<string | null> {
  const keywords = recallKeywords(text);
  if (text.trim().length < MIN_TEXT || keywords.length === 0) return null;
  const limit = Math.min(MAX_CHARS, Math.floor(Math.max(0, setup.historyBudget() - text.length) * BUDGET_SHARE));
  if (!setup.searchOn() || !setup.search) return null;
  let answer: unknown;
  try {
    answer = await setup.search({ account: setup.account, query: text, kinds: null, exclude: setup.chatId, limit: SEARCH_LIMIT });
  } catch {
    return null;
  }
  if (signal?.aborted || !Array.isArray(answer)) return null;
  const listed = setup.listedChats();
  const hits = answer
    .map(readHit)
    .filter((hit): hit is MemoryHit => hit !== null && (hit.kind !== "chat" || listed.has(hit.sourceId)) && marksEnough(hit.snippet, keywords.length))
    .slice(0, TAKEN_HITS);
  if (hits.length === 0) return null;
  const lines = [RECALL_HEADER, ARCHIVE_HEADING, ...hits.map((hit) => hitLine(hit, hit.kind === "chat" ? listed.get(hit.sourceId) : null))];
  const taken: string[] = [];
  let size = 0;
  for (const line of lines) {
    const added = line.length + (taken.length > 0 ? 1 : 0);
    if (size + added > limit) break;
    taken.push(line);
    size += added;
  }
  // The headings alone recall nothing.
  return taken.length > 2 ? taken.join("\n") : null;
}
