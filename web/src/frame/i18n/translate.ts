// Russian source texts to English at display time, by a table and a
// cascade of fallbacks; a text that cannot be translated stays Russian.
import ruEnTable from "./ru-en.json";
import enRuTable from "./en-ru.json";

export type Language = "ru" | "en";

const RU_EN = new Map<string, string>(Object.entries(ruEnTable as Record<string, string>));
const EN_RU = new Map<string, string>(Object.entries(enRuTable as Record<string, string>));

const CYRILLIC = /[\u0400-\u04FF]/;
const SEPARATOR = " · ";

// A number followed by any case form of a counted noun. The first column
// is what the word starts with once upper-cased: a word that does not is
// not tried against the pattern (case-blind Cyrillic patterns are costly
// to compile, and each is compiled on its first run).
const COUNTED: readonly [string, RegExp, string, string][] = [
  ["СУЩНОСТ", /^сущност[а-яё]*$/i, "entity", "entities"],
  ["СВЯЗ", /^связ[а-яё]*$/i, "link", "links"],
  ["ФАЙЛ", /^файл[а-яё]*$/i, "file", "files"],
  ["ЗАДАЧ", /^задач[а-яё]*$/i, "task", "tasks"],
  ["МОДЕЛ", /^модел[а-яё]*$/i, "model", "models"],
  ["ТОКЕН", /^токен[а-яё]*$/i, "token", "tokens"],
  ["КОМАНД", /^команд[а-яё]*$/i, "command", "commands"],
  ["ИНСТРУМЕНТ", /^инструмент[а-яё]*$/i, "tool", "tools"],
  ["ПОИСК", /^поиск(?:а|ов|ам|ами|ах|е|у|ом)?$/i, "search", "searches"],
  ["СОВПАДЕН", /^совпадени[а-яё]*$/i, "match", "matches"],
  ["ЭТАП", /^этап[а-яё]*$/i, "step", "steps"],
  // File sizes as the size labels write them.
  ["Б", /^Б$/, "B", "B"],
  ["КБ", /^КБ$/, "KB", "KB"],
  ["МБ", /^МБ$/, "MB", "MB"],
  ["ГБ", /^ГБ$/, "GB", "GB"],
  ["ТБ", /^ТБ$/, "TB", "TB"],
];

function startsWithDigit(text: string): boolean {
  const code = text.charCodeAt(0);
  return code >= 48 && code <= 57;
}

function endsWithOneOf(text: string, marks: string): boolean {
  return text.length > 0 && marks.includes(text[text.length - 1]);
}

function includesOneOf(text: string, parts: readonly string[]): boolean {
  return parts.some((part) => text.includes(part));
}

function countedPhrase(text: string): string | null {
  if (!startsWithDigit(text)) return null;
  // "3 файла", "2.5 ГБ", and a share of a whole, "2/5 этапов" (the noun
  // follows the whole).
  const match = /^(\d+(?:[.,]\d+)?|\d+\/(\d+))\s+(\S+)$/.exec(text);
  if (!match) return null;
  const word = match[3].toUpperCase();
  const single = (match[2] ?? match[1]) === "1";
  for (const [start, noun, one, many] of COUNTED) {
    if (word.startsWith(start) && noun.test(match[3])) return `${match[1]} ${single ? one : many}`;
  }
  return null;
}

// Counts of a whole: "Выполнено 3 из 5".
const OUT_OF = /^(.+) (\d+) из (\d+)$/;
function outOf(text: string, depth: number): string | null {
  if (!text.includes(" из ") || !startsWithDigit(text.slice(-1))) return null;
  const match = OUT_OF.exec(text);
  if (!match) return null;
  // A head whose own translation reads wrong before a count has its own
  // pair: "Выполнено {done} из {total}".
  const own = RU_EN.get(`${match[1]} {done} из {total}`);
  if (own !== undefined) return own.replace("{done}", match[2]).replace("{total}", match[3]);
  const head = translateCore(match[1], depth + 1);
  return head === null ? null : `${head} ${match[2]} of ${match[3]}`;
}

// The rest of a list cut short: "…ещё 3".
const MORE = /^…ещё (\d+)$/;
function more(text: string): string | null {
  const match = text.startsWith("…ещё ") ? MORE.exec(text) : null;
  return match ? `…${match[1]} more` : null;
}

// A known text and what it acts on, a name or a number without Russian in
// it: "Выполняется npm", "код 2".
const LED_NAME = /^(\S+) ([\w./~-][^\u0400-\u04FF]*)$/;
function ledName(text: string): string | null {
  const match = text.includes(" ") ? LED_NAME.exec(text) : null;
  const head = match ? RU_EN.get(match[1]) : undefined;
  return head === undefined ? null : `${head} ${match![2]}`;
}

// "3 вызова модели": the model calls of a reply's usage line.
const MODEL_CALLS = /^(\d+) вызов(?:а|ов)? модели$/;
function modelCalls(text: string): string | null {
  if (!text.endsWith(" модели") || !startsWithDigit(text)) return null;
  const match = MODEL_CALLS.exec(text);
  return match ? `${match[1]} model call${match[1] === "1" ? "" : "s"}` : null;
}

// Durations as the chat writes them: "12 с", "3 мин 5 с", "1 ч 2 мин",
// and as timings do: "1.5 с", "120 мс".
const UNITS: Record<string, string> = { ч: "h", мин: "min", с: "s", мс: "ms" };
const DURATION = /^(\d+(?:[.,]\d+)?) (ч|мин|с|мс)(?: (\d+) (мин|с))?$/;
function duration(text: string): string | null {
  if (!startsWithDigit(text)) return null;
  const match = DURATION.exec(text);
  if (!match) return null;
  return `${match[1]} ${UNITS[match[2]]}${match[3] ? ` ${match[3]} ${UNITS[match[4]]}` : ""}`;
}

// A known text followed by a duration ("Работал 3 мин 5 с"): the duration
// is the last one to three words, after a digit.
const ENDS_IN_UNIT = /\d (?:ч|мин|м?с)$/;
function ledDuration(text: string, depth: number): string | null {
  if (!endsWithOneOf(text, "снч") || !ENDS_IN_UNIT.test(text)) return null;
  const words = text.split(" ");
  for (const take of [4, 2]) {
    if (words.length <= take) continue;
    // A duration that is a part of its own ("… · 4 с") is left to the
    // parts' translation.
    if (words[words.length - take - 1] === "·") continue;
    const shown = duration(words.slice(-take).join(" "));
    const head = shown === null ? null : translateCore(words.slice(0, -take).join(" "), depth + 1);
    if (head !== null) return `${head} ${shown}`;
  }
  return null;
}

// A known text followed by a count ("Изменено 3 файла", "Скачать 4.2
// ГБ"): the count is the last two words, a number and its noun or unit.
function ledCount(text: string, depth: number): string | null {
  const at = text.lastIndexOf(" ", text.lastIndexOf(" ") - 1);
  // A count that is a part of its own ("… · 3 файла") is left to the
  // parts' translation.
  if (at <= 0 || text[at - 1] === "·" || !startsWithDigit(text.slice(at + 1))) return null;
  const count = countedPhrase(text.slice(at + 1));
  const head = count === null ? null : translateCore(text.slice(0, at), depth + 1);
  return head === null ? null : `${head} ${count}`;
}

// A known label and a count: "Ошибок: 2".
const LABELLED_COUNT = /^(.+): (\d+)$/;
function labelledCount(text: string, depth: number): string | null {
  if (!text.includes(": ") || !startsWithDigit(text.slice(-1))) return null;
  const match = LABELLED_COUNT.exec(text);
  const head = match ? translateCore(match[1], depth + 1) : null;
  return head === null ? null : `${head}: ${match![2]}`;
}

// A known label and a counted phrase: "Обновил план: 2/5 этапов".
const LABELLED_COUNTED = /^(.+): (\d\S* \S+)$/;
function labelledCounted(text: string, depth: number): string | null {
  if (!text.includes(": ")) return null;
  const match = LABELLED_COUNTED.exec(text);
  const count = match ? countedPhrase(match[2]) : null;
  const head = count === null ? null : translateCore(match![1], depth + 1);
  return head === null ? null : `${head}: ${count}`;
}

// A known label and a value without Russian in it: "Код ошибки: job_limit".
const LABELLED_VALUE = /^([^:]+): ([^\u0400-\u04FF]+)$/;
function labelledValue(text: string, depth: number): string | null {
  if (!text.includes(": ") || CYRILLIC.test(text.slice(-1))) return null;
  const match = LABELLED_VALUE.exec(text);
  const head = match ? RU_EN.get(match[1]) : undefined;
  return head === undefined || depth > 4 ? null : `${head}: ${match![2]}`;
}

const TRAILING_SHORTCUT = /^([\s\S]*?\S)(\s*(?:\([^()]*\)|(?:(?:Ctrl|Cmd|Alt|Shift|Option|⌘|⌥|⇧|⌃)\+?)+\S+))$/;

// A parenthesised tail with Russian in it, " (код 2)": its inside translated.
function parenthesised(tail: string, depth: number): string | null {
  const open = tail.indexOf("(");
  if (open < 0 || !tail.endsWith(")")) return null;
  const inside = translateCore(tail.slice(open + 1, -1), depth + 1);
  return inside === null ? null : `${tail.slice(0, open + 1)}${inside})`;
}

// Cheap tests that say when a pattern cannot match, so that most
// texts never run it (a pattern's first run also compiles it).
const MARKS = ".:!?…";
const SENTENCE_ENDS = [".", "!", "?", "…"] as const;
const SHORTCUT_KEYS = ["Ctrl", "Cmd", "Alt", "Shift", "Option", "⌘", "⌥", "⇧", "⌃"] as const;
const mayEndInShortcut = (text: string) => text.endsWith(")") || includesOneOf(text, SHORTCUT_KEYS);

// A text ending in ":", "…" or "...": the text before it and the ending.
function trailingEllipsis(text: string): [string, string] | null {
  const length = endsWithOneOf(text, ":…") ? 1 : text.endsWith("...") ? 3 : 0;
  return length === 0 ? null : [text.slice(0, -length), text.slice(-length)];
}

function splitSentences(text: string): string[] {
  if (!includesOneOf(text, SENTENCE_ENDS)) return [text];
  return text.split(/(?<=[.!?…])\s+(?=\S)/);
}

// Parts joined by ", " ("Выполнено 2 команды, прочитано 3 файла"), each
// translated; all must succeed.
function listParts(text: string, depth: number): string | null {
  const out: string[] = [];
  for (const part of text.split(", ")) {
    const translated = CYRILLIC.test(part) ? translateCore(part, depth + 1) : part;
    if (translated === null) return null;
    out.push(translated);
  }
  return out.join(", ");
}

// The cascade for one text without its surrounding blanks; null when it
// cannot be translated.
function translateCore(text: string, depth = 0): string | null {
  if (text === "" || depth > 4) return null;
  const exact = RU_EN.get(text);
  if (exact !== undefined) return exact;
  const counted =
    countedPhrase(text) ?? modelCalls(text) ?? duration(text) ?? ledDuration(text, depth) ?? ledCount(text, depth) ?? labelledCount(text, depth) ?? labelledValue(text, depth) ??
    labelledCounted(text, depth) ?? outOf(text, depth) ?? more(text) ?? ledName(text);
  if (counted !== null) return counted;
  if (endsWithOneOf(text, MARKS)) {
    const hit = RU_EN.get(text.slice(0, -1));
    if (hit !== undefined) return hit + text.slice(-1);
  }
  // Lines apart (a sentence and its detail line below it).
  if (text.includes("\n")) {
    const lines = text.split("\n").map((line) => translatePart(line, depth + 1));
    if (!lines.some((line) => CYRILLIC.test(line))) return lines.join("\n");
  }
  if (text.includes(SEPARATOR)) {
    const parts = text.split(SEPARATOR);
    let changed = false;
    const out = parts.map((part) => {
      const translated = translatePart(part, depth + 1);
      if (translated !== part) changed = true;
      return translated;
    });
    if (changed) return out.join(SEPARATOR);
  }
  const shortcut = mayEndInShortcut(text) ? TRAILING_SHORTCUT.exec(text) : null;
  if (shortcut) {
    const head = translateCore(shortcut[1], depth + 1);
    const tail = (CYRILLIC.test(shortcut[2]) ? parenthesised(shortcut[2], depth) : null) ?? shortcut[2];
    if (head !== null) return head + tail;
  }
  const sentences = splitSentences(text);
  if (sentences.length > 1) {
    const separators = text.match(/(?<=[.!?…])\s+(?=\S)/g) ?? [];
    const out: string[] = [];
    for (const sentence of sentences) {
      const translated = CYRILLIC.test(sentence) ? translateCore(sentence, depth + 1) : sentence;
      if (translated === null) return null;
      out.push(translated);
    }
    return out.map((s, i) => s + (separators[i] ?? "")).join("");
  }
  const listed = text.includes(", ") ? listParts(text, depth) : null;
  if (listed !== null) return listed;
  const trailing = trailingEllipsis(text);
  if (trailing && trailing[0] !== "") {
    const head = translateCore(trailing[0], depth + 1);
    if (head !== null) return head + trailing[1];
  }
  return null;
}

function translatePart(text: string, depth: number): string {
  if (!CYRILLIC.test(text)) return text;
  // trimStart and trimEnd drop exactly the blanks that \s matches.
  const core = text.trim();
  if (core === "") return text;
  const lead = text.slice(0, text.length - text.trimStart().length);
  const tail = text.slice(text.trimEnd().length);
  const translated = translateCore(core, depth);
  return translated === null ? text : lead + translated + tail;
}

// Pages repeat their texts: results are kept, up to a bound.
const MEMO_LIMIT = 20000;
const memo = new Map<string, string>();

const tableListeners = new Set<() => void>();

// Calls `listener` after each table added by `registerTranslations`;
// returns the call that stops it.
export function onTranslationsAdded(listener: () => void): () => void {
  tableListeners.add(listener);
  return () => tableListeners.delete(listener);
}

// Adds a screen's own Russian-to-English pairs (screens that load on demand
// bring their table with them). English-to-Russian pairs for `t()` keys
// follow from the same table. Earlier results are forgotten, since a text
// that stayed Russian before may translate now, and the listeners (the page
// translator) are told so.
export function registerTranslations(table: Record<string, string>): void {
  for (const [ru, en] of Object.entries(table)) {
    RU_EN.set(ru, en);
    if (!EN_RU.has(en)) EN_RU.set(en, ru);
  }
  memo.clear();
  for (const listener of [...tableListeners]) listener();
}

// The English display form of a Russian text, blanks around it kept; a
// text without a Cyrillic letter is its own answer and is not kept, so
// that changing numbers and names do not fill the memo.
export function translateText(text: string): string {
  const known = memo.get(text);
  if (known !== undefined) return known;
  if (!CYRILLIC.test(text)) return text;
  const shown = translatePart(text, 0);
  if (memo.size >= MEMO_LIMIT) memo.clear();
  memo.set(text, shown);
  return shown;
}

// The text function of screens that build texts in code: the table's
// translation for the language (English-to-Russian for "ru"), else the key,
// then every "{name}" filled from `values`.
export function textFor(language: Language, key: string, values?: Record<string, string | number>): string {
  const base = (language === "en" ? RU_EN.get(key) : EN_RU.get(key)) ?? key;
  if (!values) return base;
  return base.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

export function hasCyrillic(text: string): boolean {
  return CYRILLIC.test(text);
}
