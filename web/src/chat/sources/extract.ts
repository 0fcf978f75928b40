// The folders and files a user names in a message, found when the message
// is sent: they go with the message to the engine, which grants them to the
// run as read-only sources. Only what the user plainly points at counts:
// code blocks, quoted lines and web addresses are set aside, and a
// sentence that forbids looking or gives an example names nothing.

export interface SourceEntry {
  id: string; // "src_" + the path's hash
  path: string; // absolute, normalised
}

export const MAX_SOURCES = 16;
// The engine refuses a longer path (in UTF-8 bytes).
const PATH_BYTES = 4_096;
const TEXT_LIMIT = 512 * 1024;

// FNV-1a over the path's code points (one step per code point, not per
// byte), as lower-case hex without leading zeros.
export function sourceId(path: string): string {
  let hash = 0x811c9dc5;
  for (const char of path) hash = Math.imul(hash ^ char.codePointAt(0)!, 0x01000193) >>> 0;
  return `src_${hash.toString(16)}`;
}

// C0, DEL and C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const encoder = new TextEncoder();

// An absolute path with "." and ".." resolved, or null when the path is
// not one a source may have: blank, with controls, not starting with "/",
// "./" or "../", relative without an absolute folder to join, or nothing
// but the root. A ".." between backslashes is refused too: the engine
// reads it as a step up.
export function normalizeSourcePath(raw: string, folder: string | null | undefined): string | null {
  const path = raw.trim();
  let joined: string;
  if (path.startsWith("/")) joined = path;
  else if (path.startsWith("./") || path.startsWith("../")) {
    if (!folder || !folder.startsWith("/")) return null;
    joined = `${folder}/${path}`;
  } else return null;
  if (CONTROL.test(joined)) return null;
  const segments: string[] = [];
  for (const segment of joined.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") segments.pop();
    else if (segment.split("\\").includes("..")) return null;
    else segments.push(segment);
  }
  if (segments.length === 0) return null;
  const normal = `/${segments.join("/")}`;
  if (normal.length * 3 > PATH_BYTES && encoder.encode(normal).length > PATH_BYTES) return null;
  return normal;
}

// ---- step 1: what is set aside

// A web address: a scheme, "://" and the rest up to white space or a quote.
export const URL_PATTERN = /[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"'`«»“”„‘’]*/g;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const QUOTED_LINE = /^[ \t]*>/;

// The lines that may name sources: fenced blocks (to their closing fence or
// the end) and quoted lines are dropped, addresses blanked.
function plainLines(text: string): string[] {
  const lines = text.split(/\r\n|\r|\n/);
  const kept: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.slice(close[0].length).trim() === "") fence = null;
      continue;
    }
    const open = FENCE.exec(line);
    if (open) {
      fence = open[1];
      continue;
    }
    if (QUOTED_LINE.test(line) || !line.includes("/")) continue;
    kept.push(line.includes("://") ? line.replace(URL_PATTERN, " ") : line);
  }
  return kept;
}

// ---- step 2: sentences, and the ones that name nothing

const SENTENCE_BREAK = /;|(?<=[.!?])\s+(?=[A-ZА-ЯЁ])/u;
const NOT_AFTER = "(?<![\\p{L}\\p{N}_])";
const NOT_BEFORE = "(?![\\p{L}\\p{N}_])";
// Negation or an example: English words, and "не" before a verb of looking,
// reading, opening, using, touching, searching or scanning (with the usual
// prefixes: "не посмотри", "не прочитай").
const SKIPPED = new RegExp(
  `${NOT_AFTER}(?:(?:do\\s+not|don['’]t|never|avoid|examples?)${NOT_BEFORE}|e\\.g\\.|например|пример\\s+(?:пут|папк)|` +
    "не\\s+(?:по|про|пере|рас|вы|за|от)?(?:смотр|чита|откры|использ|трога|ищ|иск|скан))",
  "iu",
);

// ---- step 3: the paths of a sentence

// Quoted text (backticks, straight and typographic quotes, guillemets); a
// straight quote opens only outside a word, so an apostrophe opens nothing.
const QUOTED = /`([^`]*)`|(?<![\p{L}\p{N}])"([^"]*)"(?![\p{L}\p{N}])|(?<![\p{L}\p{N}])'([^']*)'(?![\p{L}\p{N}])|“([^”]*)”|„([^“”]*)[“”]|‘([^’]*)’|«([^»]*)»/gu;
const PATH_START = /^(?:\/|\.\.?\/)/;
// A bare path: "/", "./" or "../" at the start, after white space, "(", "="
// or ":", up to white space, a quote or one of ( ) , ; ! ?.
const BARE_PATH = /(?<=^|[\s(=:])(?:\/|\.\.?\/)[^\s"'`«»“”„‘’(),;!?]*/gu;
const TRAILING = /[.:]+$/;

function sentencePaths(sentence: string, out: string[]): void {
  let rest = sentence;
  if (/["'`«“„‘]/.test(sentence)) {
    rest = sentence.replace(QUOTED, (whole, ...groups: (string | undefined)[]) => {
      const inner = groups.slice(0, 7).find((group) => group !== undefined) ?? "";
      if (!PATH_START.test(inner)) return whole;
      out.push(inner);
      return " ";
    });
  }
  for (const match of rest.matchAll(BARE_PATH)) {
    const path = match[0].replace(TRAILING, "");
    if (path !== "") out.push(path);
  }
}

// ---- steps 4 to 6

// The sources a message names, from its text (as typed) and the paths of
// its attachments, relative paths joined to the chat's working folder; the
// first 16 distinct ones. Two paths whose ids collide keep the first: the
// engine takes no two entries under one id.
export function extractSources(text: string, workingFolder: string | null | undefined, attachmentPaths: readonly string[] = []): SourceEntry[] {
  const entries: SourceEntry[] = [];
  const paths = new Set<string>();
  const ids = new Set<string>();
  const add = (raw: string): boolean => {
    const path = normalizeSourcePath(raw, workingFolder);
    if (path === null || paths.has(path)) return entries.length < MAX_SOURCES;
    paths.add(path);
    const id = sourceId(path);
    if (!ids.has(id)) {
      ids.add(id);
      entries.push({ id, path });
    }
    return entries.length < MAX_SOURCES;
  };
  const found: string[] = [];
  for (const line of plainLines(text.slice(0, TEXT_LIMIT))) {
    for (const sentence of line.split(SENTENCE_BREAK)) {
      if (!sentence.includes("/") || SKIPPED.test(sentence)) continue;
      found.length = 0;
      sentencePaths(sentence, found);
      for (const path of found) if (!add(path)) return entries;
    }
  }
  for (const path of attachmentPaths) if (!add(path)) break;
  return entries;
}

// The paths of a message's attachments: where a file was picked from, or
// where its original was written in the working folder.
export function attachmentPaths(attachments: readonly { path?: string; originalPath?: string; materializedRoot?: string }[]): string[] {
  return attachments.flatMap((attachment) => {
    if (attachment.path) return [attachment.path];
    if (attachment.originalPath && attachment.materializedRoot) return [`${attachment.materializedRoot}/${attachment.originalPath}`];
    return [];
  });
}

// The entries of a stored or handed-over list that the engine takes: at
// most 16 objects of exactly an id and a normalised absolute path, ids
// unique. An older message may keep plain strings: they are left out.
export function sourceEntries(value: unknown): SourceEntry[] {
  if (!Array.isArray(value)) return [];
  const kept: SourceEntry[] = [];
  const ids = new Set<string>();
  for (const item of value) {
    if (!item || typeof item !== "object" || Object.keys(item).length !== 2) continue;
    const { id, path } = item as { id?: unknown; path?: unknown };
    if (typeof id !== "string" || !/^[A-Za-z0-9_-]{1,64}$/.test(id) || id === "workspace" || ids.has(id)) continue;
    if (typeof path !== "string" || normalizeSourcePath(path, null) !== path) continue;
    ids.add(id);
    kept.push({ id, path });
    if (kept.length === MAX_SOURCES) break;
  }
  return kept;
}
