// The one tool search: the words of a text, the words of a query (with a
// table of Russian and English word stems that point at tool vocabulary),
// and the ranking of a tool list for a query.
//
// A tool's words are precomputed once per tool list and kept in a sorted
// dictionary, so scoring a query costs a binary search per query word plus
// the tools that actually hold it — never a pass over every tool per word.

export interface SearchableTool {
  safeName: string;
  mcpName: string;
  serverId: string;
  description: string;
}

const QUERY_LIMIT = 512;
const EXACT_SAFE_NAME = 10_000;
const EXACT_TOOL_NAME = 5_000;
const NAME_WEIGHT = 8;
const DESCRIPTION_WEIGHT = 1;

const WORD = /[\p{L}\p{N}]+/gu;

// Code points, not UTF-16 units: a letter outside the BMP is one character.
function charCount(word: string, atLeast: number): boolean {
  if (word.length >= atLeast * 2) return true;
  let count = 0;
  for (const _ of word) if (++count >= atLeast) return true;
  return false;
}

type Visit = (word: string) => void;

// Each word (letters and digits, two characters or more) of the NFKC,
// lower-cased text, repeats included; with `camel`, "readFile" and
// "HTTPServer" are split where the case changes.
function eachWord(text: string, camel: boolean, visit: Visit): void {
  if (eachAsciiWord(text, camel, visit)) return;
  for (const match of (camel ? splitCamel(text) : text).normalize("NFKC").toLowerCase().matchAll(WORD)) {
    if (charCount(match[0], 2)) visit(match[0]);
  }
}

const isUpper = (c: number) => c >= 65 && c <= 90;
const isLower = (c: number) => c >= 97 && c <= 122;
const isDigit = (c: number) => c >= 48 && c <= 57;

// The same for a plain ASCII text, without regular expressions or
// normalisation (NFKC leaves ASCII as it is): tool lists are mostly ASCII
// and are read whole. False at the first character beyond ASCII; the words
// visited until then are visited again by the general reading, which is
// harmless to callers that keep distinct words.
function eachAsciiWord(text: string, camel: boolean, visit: Visit): boolean {
  const length = text.length;
  let start = -1;
  let upper = false;
  for (let i = 0; i <= length; i += 1) {
    const c = i < length ? text.charCodeAt(i) : 0;
    if (c > 127) return false;
    const up = isUpper(c);
    const letterOrDigit = up || isLower(c) || isDigit(c);
    let split = !letterOrDigit;
    if (letterOrDigit && start >= 0 && camel && up) {
      const previous = text.charCodeAt(i - 1);
      split = isLower(previous) || isDigit(previous) || (isUpper(previous) && i + 1 < length && isLower(text.charCodeAt(i + 1)));
    }
    if (split && start >= 0) {
      if (i - start >= 2) visit(upper ? text.slice(start, i).toLowerCase() : text.slice(start, i));
      start = -1;
    }
    if (letterOrDigit && start < 0) {
      start = i;
      upper = false;
    }
    if (up) upper = true;
  }
  return true;
}

// The distinct words (letters and digits, two characters or more) of the
// NFKC, lower-cased text, in order of first appearance.
export function textTerms(text: string): string[] {
  const words = new Set<string>();
  eachWord(text, false, (word) => words.add(word));
  return [...words];
}

// "readFile" → "read File", "HTTPServer" → "HTTP Server", "v2Api" → "v2 Api".
function splitCamel(name: string): string {
  return name.replace(/(\p{Ll}|\p{N})(\p{Lu})/gu, "$1 $2").replace(/(\p{Lu})(\p{Lu}\p{Ll})/gu, "$1 $2");
}

// The words of a tool's names: safe name, tool name and server id, with
// camel case split.
export function nameTerms(tool: Pick<SearchableTool, "safeName" | "mcpName" | "serverId">): string[] {
  const words = new Set<string>();
  const add = (word: string) => words.add(word);
  eachWord(tool.safeName, true, add);
  eachWord(tool.mcpName, true, add);
  eachWord(tool.serverId, true, add);
  return [...words];
}

// Word stems of a request and the tool words they stand for. A stem matches
// a query word that starts with it; a whole-word entry only an equal word.
interface StemRow {
  stems: string[];
  words: string[];
  whole?: boolean;
}

const STEM_TABLE: StemRow[] = [
  { stems: ["чтени", "читай", "читать", "прочит"], words: ["read"] },
  { stems: ["запис", "запись", "писать", "сохран"], words: ["write"] },
  { stems: ["файл"], words: ["file", "files"] },
  { stems: ["папк", "директори", "каталог"], words: ["directory", "folder", "files"] },
  { stems: ["перечис", "список", "просмотр"], words: ["list"] },
  { stems: ["команд"], words: ["command", "shell", "exec"] },
  { stems: ["терминал"], words: ["terminal", "shell", "process"] },
  { stems: ["запуск", "запуст", "выполн"], words: ["run", "execute", "start"] },
  { stems: ["процесс"], words: ["process"] },
  { stems: ["браузер"], words: ["browser", "page"] },
  { stems: ["интернет", "веб", "онлайн"], words: ["web"] },
  { stems: ["поиск", "искать", "найти", "найди", "поищ"], words: ["search"] },
  { stems: ["источник", "первоисточник", "ссылк", "страниц", "адрес"], words: ["web", "fetch"] },
  { stems: ["url", "urls", "website", "webpage"], words: ["web", "fetch"], whole: true },
  {
    stems: ["ворд", "word", "docx", "pdf", "эксел", "excel", "xlsx", "xls", "документ", "таблиц"],
    words: ["document", "read", "search"],
  },
  { stems: ["соседн", "источник"], words: ["source", "list", "read"] },
  { stems: ["source", "sources"], words: ["source", "list", "read"], whole: true },
  { stems: ["почт", "письм", "email", "emails"], words: ["mail", "email", "message"] },
  { stems: ["отправ", "посла"], words: ["send"] },
  { stems: ["календар", "событи", "встреч"], words: ["calendar", "event", "meeting"] },
  { stems: ["задач", "задани"], words: ["task", "tasks"] },
  { stems: ["проект"], words: ["project", "projects"] },
  { stems: ["пользоват", "участник", "сотрудник"], words: ["user", "member"] },
  { stems: ["уведом", "оповещ"], words: ["notification"] },
  { stems: ["расход", "стоимост", "оплат", "биллинг"], words: ["cost", "billing", "usage"] },
  { stems: ["созда", "добав"], words: ["create", "add"] },
  { stems: ["удал", "убрат"], words: ["delete", "remove"] },
];

// Whole-word entries by word; stem entries by their first two characters,
// so a query word is checked only against the stems that could match it.
const WHOLE = new Map<string, string[]>();
const BY_HEAD = new Map<string, { stem: string; words: string[] }[]>();
for (const row of STEM_TABLE) {
  for (const stem of row.stems) {
    if (row.whole) {
      WHOLE.set(stem, [...(WHOLE.get(stem) ?? []), ...row.words]);
    } else {
      const head = stem.slice(0, 2);
      const list = BY_HEAD.get(head) ?? [];
      list.push({ stem, words: row.words });
      BY_HEAD.set(head, list);
    }
  }
}

// The query's words from its first 512 characters, followed by the tool
// words its stems stand for.
export function queryTerms(query: string): string[] {
  const words = new Set<string>();
  eachWord(Array.from(query.slice(0, QUERY_LIMIT * 2)).slice(0, QUERY_LIMIT).join(""), false, (word) => words.add(word));
  const own = [...words];
  for (const word of own) {
    for (const extra of WHOLE.get(word) ?? []) words.add(extra);
    for (const { stem, words: extras } of BY_HEAD.get(word.slice(0, 2)) ?? []) {
      if (word.startsWith(stem)) for (const extra of extras) words.add(extra);
    }
  }
  return [...words];
}

// Which tools hold a word, as a name word and as a description word.
interface Posting {
  names: number[];
  descriptions: number[];
}

export interface SearchIndex<T extends SearchableTool> {
  tools: readonly T[];
  size: number; // the list's length when indexed
  texts: string[]; // per tool: safe name, tool name, server id, description
  words: string[]; // sorted
  postings: Posting[]; // parallel to words
  safeNames: Map<string, number>;
  toolNames: Map<string, number[]>;
}

export function buildSearchIndex<T extends SearchableTool>(tools: readonly T[]): SearchIndex<T> {
  const byWord = new Map<string, Posting>();
  const posting = (word: string): Posting => {
    let found = byWord.get(word);
    if (!found) {
      found = { names: [], descriptions: [] };
      byWord.set(word, found);
    }
    return found;
  };
  const safeNames = new Map<string, number>();
  const toolNames = new Map<string, number[]>();
  let index = 0;
  // A tool is listed once per word: postings grow in tool order, so the
  // last entry tells whether this tool is already there.
  const addName = (word: string) => {
    const list = posting(word).names;
    if (list[list.length - 1] !== index) list.push(index);
  };
  const addDescription = (word: string) => {
    const list = posting(word).descriptions;
    if (list[list.length - 1] !== index) list.push(index);
  };
  for (; index < tools.length; index += 1) {
    const tool = tools[index];
    eachWord(tool.safeName, true, addName);
    eachWord(tool.mcpName, true, addName);
    eachWord(tool.serverId, true, addName);
    eachWord(tool.description, false, addDescription);
    if (!safeNames.has(tool.safeName)) safeNames.set(tool.safeName, index);
    const same = toolNames.get(tool.mcpName);
    if (same) same.push(index);
    else toolNames.set(tool.mcpName, [index]);
  }
  const words = [...byWord.keys()].sort();
  const texts: string[] = [];
  for (const tool of tools) texts.push(tool.safeName, tool.mcpName, tool.serverId, tool.description);
  return { tools, size: tools.length, texts, words, postings: words.map((word) => byWord.get(word)!), safeNames, toolNames };
}

// The first dictionary position whose word is not below `word`.
function lowerBound(words: string[], word: string): number {
  let low = 0;
  let high = words.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (words[middle] < word) low = middle + 1;
    else high = middle;
  }
  return low;
}

export interface ToolHits {
  index: number; // position in the tool list
  nameHits: number; // query words matched by a name word
  descriptionHits: number; // query words matched by a description word
  score: number;
}

// Per tool: the query words it matched and its score. A query word of three
// characters or more also matches the words that start with it.
export function searchHits<T extends SearchableTool>(index: SearchIndex<T>, query: string): ToolHits[] {
  const count = index.size;
  const hits: ToolHits[] = [];
  const byTool = new Map<number, ToolHits>();
  const hitFor = (tool: number): ToolHits => {
    let found = byTool.get(tool);
    if (!found) {
      found = { index: tool, nameHits: 0, descriptionHits: 0, score: 0 };
      byTool.set(tool, found);
      hits.push(found);
    }
    return found;
  };
  const trimmed = query.trim();
  const safe = index.safeNames.get(trimmed);
  if (safe !== undefined) hitFor(safe).score += EXACT_SAFE_NAME;
  for (const tool of index.toolNames.get(trimmed) ?? []) hitFor(tool).score += EXACT_TOOL_NAME;

  // Per query word: 1 = name hit, 2 = description hit, per tool.
  const marks = new Uint8Array(count);
  const touched: number[] = [];
  for (const term of queryTerms(query)) {
    const prefix = charCount(term, 3);
    let position = lowerBound(index.words, term);
    for (; position < index.words.length; position += 1) {
      const word = index.words[position];
      if (word !== term && !(prefix && word.startsWith(term))) break;
      const { names, descriptions } = index.postings[position];
      for (const tool of names) {
        if (marks[tool] === 0) touched.push(tool);
        marks[tool] |= 1;
      }
      for (const tool of descriptions) {
        if (marks[tool] === 0) touched.push(tool);
        marks[tool] |= 2;
      }
    }
    if (touched.length === 0) continue;
    const weight = Math.log(1 + count / (1 + touched.length));
    for (const tool of touched) {
      const hit = hitFor(tool);
      const mark = marks[tool];
      let factor = 0;
      if (mark & 1) {
        factor += NAME_WEIGHT;
        hit.nameHits += 1;
      }
      if (mark & 2) {
        factor += DESCRIPTION_WEIGHT;
        hit.descriptionHits += 1;
      }
      hit.score += weight * factor;
      marks[tool] = 0;
    }
    touched.length = 0;
  }
  return hits;
}

// Whether an index still describes a list: the same tool objects in the
// same order with the same texts.
function describes(index: SearchIndex<SearchableTool>, tools: readonly SearchableTool[]): boolean {
  if (index.size !== tools.length) return false;
  const texts = index.texts;
  for (let i = 0; i < tools.length; i += 1) {
    const tool = tools[i];
    if (
      tool !== index.tools[i] ||
      tool.safeName !== texts[4 * i] ||
      tool.mcpName !== texts[4 * i + 1] ||
      tool.serverId !== texts[4 * i + 2] ||
      tool.description !== texts[4 * i + 3]
    ) {
      return false;
    }
  }
  return true;
}

const INDEXES = new WeakMap<readonly SearchableTool[], SearchIndex<SearchableTool>>();
// The last few indexes built, for a caller that passes the same entries in
// a new array (a registry rebuilt from unchanged server lists).
const RECENT: SearchIndex<SearchableTool>[] = [];
const RECENT_KEPT = 4;

// The index of a tool list, built once per list and reused while the list
// holds the same tools with the same texts.
export function searchIndexOf<T extends SearchableTool>(tools: readonly T[]): SearchIndex<T> {
  const cached = INDEXES.get(tools);
  if (cached && describes(cached, tools)) return cached as unknown as SearchIndex<T>;
  let index = RECENT.find((candidate) => describes(candidate, tools));
  if (index) {
    index = { ...index, tools: [...tools] };
  } else {
    index = buildSearchIndex([...tools]) as unknown as SearchIndex<SearchableTool>;
    RECENT.unshift(index);
    if (RECENT.length > RECENT_KEPT) RECENT.pop();
  }
  INDEXES.set(tools, index);
  return index as unknown as SearchIndex<T>;
}

// The tools scoring above zero for the query, best first; equal scores keep
// the list's order.
export function scoreTools<T extends SearchableTool>(tools: readonly T[], query: string): T[] {
  const index = searchIndexOf(tools);
  let last = LAST_ORDER.get(index);
  if (!last || last.query !== query) {
    const hits = searchHits(index, query).filter((hit) => hit.score > 0);
    hits.sort((a, b) => b.score - a.score || a.index - b.index);
    last = { query, order: hits.map((hit) => hit.index) };
    LAST_ORDER.set(index, last);
  }
  return last.order.map((at) => tools[at]);
}

// The last ranking of each index: every step of a run ranks the same
// catalogue for the same task text.
const LAST_ORDER = new WeakMap<SearchIndex<SearchableTool>, { query: string; order: number[] }>();
