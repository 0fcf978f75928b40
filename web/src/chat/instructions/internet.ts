// What a task text says about the internet: whether it forbids it, and
// whether it asks for a web search, for fetching pages or for deep research.
//
// The text is read once: one case-insensitive scan with a single pattern
// finds every anchor word, and each anchor looks only at a short window after (or around) it,
// so the cost stays linear in the text.

export interface InternetWording {
  prohibited: boolean;
  search: boolean;
  fetch: boolean;
  deepResearch: boolean;
  url: boolean; // the text holds an http or https URL
}

const TEXT_LIMIT = 128 * 1024;
const NEAR = 40;
const FAR = 80;

// A fence opens with three or more backticks or tildes, indented by at most
// three spaces, and closes with the same character repeated at least as
// often; an unclosed fence runs to the end.
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const QUOTED = /^\s*>/;

// The text a task's wording is read from: its first 128 Ki characters,
// NFKC, without fenced code and quoted lines. Case is ignored by the
// patterns themselves: lower-casing a long text costs more than the scan.
export function wordingText(text: string): string {
  const lines = text.slice(0, TEXT_LIMIT).normalize("NFKC").split("\n");
  const kept: string[] = [];
  let fence = "";
  for (const line of lines) {
    const opener = FENCE.exec(line);
    if (fence) {
      if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length && line.trim() === opener[0].trim()) fence = "";
      continue;
    }
    if (opener) {
      fence = opener[1];
      continue;
    }
    if (!QUOTED.test(line)) kept.push(line);
  }
  return kept.join("\n");
}

const END = "(?![\\p{L}\\p{N}_])";
const WORD_CHAR = /[\p{L}\p{N}_]/u;

// Every anchor, one capture group per kind (the order of the groups is the
// order of `Kind`). Earlier alternatives win at the same position.
const ANCHORS = new RegExp(
  [
    // negations in English: "do not use … internet", "don't browse"
    `(do\\s+not|don['’]t|never)\\s+(search(?:ing)?|browse|use|access)${END}`,
    // negations in Russian: "не ищи … в интернете"
    `не\\s+(ищи|ищите|поищи|поищите|используй|используйте|открывай|открывайте|ходи)${END}`,
    // outright prohibitions
    `(offline\\s+only|only\\s+offline|no\\s+network|without\\s+(?:(?:web|internet|online)\\s+(?:search|searching|browsing)|internet\\s+access))${END}`,
    `((?:только|строго)\\s+офлайн|без\\s+(?:сети|интернета|поиска|интернет-поиска|веб-поиска|доступа\\s+к\\s+интернету))${END}`,
    // deep research
    `(web_research|изучи\\s+(?:подробно|глубоко)|глубок(?:ий|ое)\\s+(?:поиск|исследован\\p{L}*)|(?:deep|thorough)\\s+(?:research|web\\s+search)|research)${END}`,
    // search verbs in English and Russian; their objects are checked in a window
    `(search(?:ing)?|browse|find|check|verify|cite)${END}`,
    `(найди|найдите|найти|ищи|поищи|поищите|проверь|проверьте|посмотри|посмотрите|приведи|приведите|укажи|укажите)${END}`,
    `(look(?:s|ing|ed)?\\s+(?:it\\s+)?up|googl(?:e|es|ed|ing)|погугли\\p{L}*)${END}`,
    // freshness words; a changing subject is looked for around them
    `(latest|current|up[-\\s]to[-\\s]date|today|recent|актуальн\\p{L}*|последн\\p{L}*|свеж\\p{L}*|текущ\\p{L}*|сегодняшн\\p{L}*|сейчас)${END}`,
    // subjects that are always fresh
    `(news|weather|exchange\\s+rates?|stock\\s+prices?|новост\\p{L}*|погод[аеуы]|курс\\p{L}*\\s+валют\\p{L}*)${END}`,
    `(https?://)`,
    `(интернет\\p{L}*|веб|web)${END}`,
    `(repositor(?:y|ies)|codebase|projects?|репозитори\\p{L}*|кодов\\p{L}*\\s+баз\\p{L}*|проект\\p{L}*)${END}`,
    `(\\.(?:js|ts|py|rs|json|md|csv))${END}`,
  ].join("|"),
  "giu",
);

const enum Kind {
  NegationEnglish = 1, // groups 1 (negator) and 2 (verb)
  NegationRussian = 3,
  Prohibition = 4,
  ProhibitionRussian = 5,
  Deep = 6,
  SearchEnglish = 7,
  SearchRussian = 8,
  LookUp = 9,
  Fresh = 10,
  AlwaysFresh = 11,
  Url = 12,
  Internet = 13,
  Repository = 14,
  FileName = 15,
}

const ENGLISH_WEB = new RegExp(`(?<![\\p{L}\\p{N}_])(?:web|internet|online)${END}`, "iu");
const RUSSIAN_WEB_NEGATED = /(?<![\p{L}\p{N}_])(?:интернет|сет[иь]|веб)/iu;
const RUSSIAN_WEB = new RegExp(`(?<![\\p{L}\\p{N}_])(?:в\\s+интернете|в\\s+сети|онлайн)${END}`, "iu");
const ENGLISH_SOURCES = new RegExp(`(?<![\\p{L}\\p{N}_])(?:sources|citations|papers|studies|facts)${END}`, "iu");
const RUSSIAN_SOURCES = /(?<![\p{L}\p{N}_])(?:источник|первоисточник|публикаци|научн\p{L}*\s+стать|факт)/iu;
const RUSSIAN_SOURCE_VERB = /^(?:найди|найдите|найти|приведи|приведите|укажи|укажите|проверь|проверьте)$/;
const RUSSIAN_WEB_VERB = /^(?:найди|найдите|найти|ищи|поищи|поищите|проверь|проверьте|посмотри|посмотрите)$/;
const SUBJECT = new RegExp(
  "(?<![\\p{L}\\p{N}_])(?:" +
    `(?:versions?|releases?|prices?|pricing|rates?|news|events?|laws?|regulations?|documentation|docs|schedules?|weather|president|ceo)${END}` +
    "|верси|релиз|цен|тариф|курс|новост|событи|закон|документац|расписан|погод|президент|директор)",
  "iu",
);
const IN_DEPTH = new RegExp(`(?<![\\p{L}\\p{N}_])in[-\\s]depth${END}`, "iu");
const WEB_RESEARCH_NEXT = /^\s+web_research(?![\p{L}\p{N}_])/iu;
const SENTENCE_END = /[.!?;…](?=\s|$)|\n/u;

// The text after `from`, at most `size` characters, up to the end of its
// sentence: a window never reaches into the next sentence.
function after(text: string, from: number, size: number): string {
  const window = text.slice(from, from + size);
  const end = SENTENCE_END.exec(window);
  return end ? window.slice(0, end.index) : window;
}

function before(text: string, to: number, size: number): string {
  const window = text.slice(Math.max(0, to - size), to);
  let start = 0;
  for (let i = window.length - 1; i >= 0; i -= 1) {
    const c = window[i];
    if (c === "\n" || (".!?;…".includes(c) && i + 1 < window.length && /\s/.test(window[i + 1]))) {
      start = i + 1;
      break;
    }
  }
  return window.slice(start);
}

export function internetWording(text: string): InternetWording {
  const clean = wordingText(text);
  let prohibited = false;
  let search = false;
  let url = false;
  let deepNamed = false;
  let deepRefused = false;
  let namesInternet = false;
  let namesCode = false;

  ANCHORS.lastIndex = 0;
  for (let match = ANCHORS.exec(clean); match; match = ANCHORS.exec(clean)) {
    let kind = 1;
    while (kind < match.length && match[kind] === undefined) kind += 1;
    const start = match.index;
    const end = start + match[0].length;
    const leftBound = kind !== Kind.Url && kind !== Kind.FileName;
    const previous = start > 0 ? clean[start - 1] : "";
    const glued = previous !== "" && WORD_CHAR.test(previous);
    if (leftBound ? glued : kind === Kind.FileName && !glued) {
      // Inside a longer word: try again from the next character.
      ANCHORS.lastIndex = start + 1;
      continue;
    }
    switch (kind) {
      case Kind.NegationEnglish: {
        const negator = match[1].toLowerCase();
        const verb = match[2].toLowerCase();
        if (verb === "browse" && !negator.startsWith("never")) prohibited = true;
        if (ENGLISH_WEB.test(after(clean, end, NEAR))) prohibited = true;
        if (verb === "use" && !negator.startsWith("never") && WEB_RESEARCH_NEXT.test(clean.slice(end, end + 20))) deepRefused = true;
        break;
      }
      case Kind.NegationRussian:
        if (RUSSIAN_WEB_NEGATED.test(after(clean, end, NEAR))) prohibited = true;
        if (match[3].toLowerCase().startsWith("используй") && WEB_RESEARCH_NEXT.test(clean.slice(end, end + 20))) deepRefused = true;
        break;
      case Kind.Prohibition:
      case Kind.ProhibitionRussian:
        prohibited = true;
        break;
      case Kind.Deep: {
        const phrase = match[kind].toLowerCase();
        if (phrase === "research") {
          if (IN_DEPTH.test(after(clean, end, NEAR))) deepNamed = true;
        } else {
          deepNamed = true;
          if (phrase.includes("web")) namesInternet = true;
        }
        break;
      }
      case Kind.SearchEnglish: {
        const verb = match[kind].toLowerCase();
        const window = after(clean, end, FAR);
        if (verb !== "cite" && ENGLISH_WEB.test(window)) search = true;
        if (verb !== "search" && verb !== "searching" && verb !== "browse" && ENGLISH_SOURCES.test(window)) search = true;
        break;
      }
      case Kind.SearchRussian: {
        const verb = match[kind].toLowerCase();
        const window = after(clean, end, FAR);
        if (RUSSIAN_WEB_VERB.test(verb) && RUSSIAN_WEB.test(window)) search = true;
        if (RUSSIAN_SOURCE_VERB.test(verb) && RUSSIAN_SOURCES.test(window)) search = true;
        break;
      }
      case Kind.LookUp:
      case Kind.AlwaysFresh:
        search = true;
        break;
      case Kind.Fresh:
        if (SUBJECT.test(after(clean, end, FAR)) || SUBJECT.test(before(clean, start, FAR))) search = true;
        break;
      case Kind.Url:
        url = true;
        break;
      case Kind.Internet:
        namesInternet = true;
        break;
      case Kind.Repository:
      case Kind.FileName:
        namesCode = true;
        break;
    }
  }

  if (prohibited) return { prohibited, search: false, fetch: false, deepResearch: false, url };
  const deepResearch = deepNamed && !deepRefused && (search || namesInternet || !namesCode);
  return { prohibited, search, fetch: search || url, deepResearch, url };
}
