// Paged reading and literal search over an extraction result's blocks.
// Offsets count UTF-16 characters over the blocks' texts laid end to end;
// nothing is parsed again.
import {
  ReaderArgumentError,
  type ExtractionResult,
  type PageBlock,
  type PageHeader,
  type ReadOptions,
  type ReadPage,
  type SearchMatch,
  type SearchOptions,
  type SearchPage,
} from "./types";

export const SOURCE_CHANGED_TEXT = "The document fingerprint changed. Restart reading or searching from the beginning.";
export const QUERY_TEXT = "query must be a non-empty literal string of at most 256 characters.";

const SNIPPET_CONTEXT = 100;

function header(result: ExtractionResult, expected: string | null | undefined): PageHeader {
  const changed = expected != null && expected !== result.fingerprint;
  return {
    status: changed ? "source_changed" : result.status,
    name: result.name,
    format: result.format,
    fingerprint: result.fingerprint,
    metadata: result.metadata,
    limitations: changed ? [SOURCE_CHANGED_TEXT] : [...result.limitations],
    untrusted: true,
  };
}

function readable(h: PageHeader): boolean {
  return h.status === "ok" || h.status === "partial";
}

function wholeNumber(name: string, value: unknown, fallback: number, cap: number | null): number {
  if (value === undefined) return fallback;
  const positive = cap !== null;
  const ok = typeof value === "number" && Number.isSafeInteger(value) && (positive ? value > 0 : value >= 0);
  if (!ok) throw new ReaderArgumentError(`${name} must be ${positive ? "a positive" : "a non-negative"} integer.`);
  return cap === null ? (value as number) : Math.min(value as number, cap);
}

function pageArguments(options: ReadOptions) {
  return {
    offset: wholeNumber("offset", options.offset, 0, null),
    limit: wholeNumber("limit", options.limit, 20, 100),
    maxChars: wholeNumber("maxChars", options.maxChars, 16_000, 32_000),
  };
}

function totalChars(result: ExtractionResult): number {
  let n = 0;
  for (const b of result.blocks) n += b.text.length;
  return n;
}

// Throws ReaderArgumentError for a bad offset, limit or maxChars.
export function readPage(result: ExtractionResult, options: ReadOptions = {}): ReadPage {
  const h = header(result, options.expectedFingerprint);
  if (!readable(h)) return { ...h, blocks: [], totalChars: 0, nextOffset: null, truncated: false };
  const { offset, limit, maxChars } = pageArguments(options);
  const total = totalChars(result);
  const blocks: PageBlock[] = [];
  let left = maxChars;
  let end = offset;
  let start = 0;
  for (const block of result.blocks) {
    const blockStart = start;
    const blockEnd = start + block.text.length;
    start = blockEnd;
    if (blockEnd <= offset) continue;
    if (blocks.length >= limit || left <= 0) break;
    const from = Math.max(0, offset - blockStart);
    const taken = block.text.slice(from, from + left);
    left -= taken.length;
    end = blockStart + from + taken.length;
    blocks.push({
      ...block,
      text: taken,
      offset: blockStart + from,
      continued: from > 0 || from + taken.length < block.text.length,
    });
  }
  const more = blocks.length > 0 && end < total;
  return { ...h, blocks, totalChars: total, nextOffset: more ? end : null, truncated: more };
}

function validQuery(query: unknown): query is string {
  return typeof query === "string" && query.trim() !== "" && query.length <= 256;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

// Throws ReaderArgumentError for a bad query, offset, limit or maxChars.
export function searchPage(result: ExtractionResult, query: string, options: SearchOptions = {}): SearchPage {
  const h = header(result, options.expectedFingerprint);
  const q = typeof query === "string" ? query : "";
  if (!readable(h)) return { ...h, query: q, matches: [], nextOffset: null, truncated: false };
  if (!validQuery(query)) throw new ReaderArgumentError(QUERY_TEXT);
  const { offset, limit, maxChars } = pageArguments(options);
  const pattern = new RegExp(escapeRegExp(query), "giu");
  const matches: SearchMatch[] = [];
  let skipped = 0;
  let used = 0;
  let stopped = false;
  let blockStart = 0;
  outer: for (const block of result.blocks) {
    const text = block.text;
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
      if (m[0].length === 0) pattern.lastIndex++;
      if (skipped < offset) {
        skipped++;
        continue;
      }
      if (matches.length >= limit) {
        stopped = true;
        break outer;
      }
      const from = Math.max(0, m.index - SNIPPET_CONTEXT);
      let snippet = text.slice(from, Math.min(text.length, m.index + m[0].length + SNIPPET_CONTEXT));
      if (used + snippet.length > maxChars) {
        if (matches.length > 0) {
          stopped = true;
          break outer;
        }
        snippet = text.slice(m.index, m.index + maxChars);
      }
      used += snippet.length;
      const found: SearchMatch = { locator: block.locator, text: snippet, offset: blockStart + m.index, match: m[0] };
      if (block.formula) {
        found.formula = true;
        found.cached = block.cached ?? null;
      }
      matches.push(found);
    }
    blockStart += text.length;
  }
  return {
    ...h,
    query,
    matches,
    nextOffset: stopped ? offset + matches.length : null,
    truncated: stopped,
  };
}
