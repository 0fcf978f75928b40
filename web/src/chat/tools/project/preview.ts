// The change preview of a write or edit: the changed region of a text
// file as numbered lines, bounded to 38 rows and 8 KiB of JSON, and its
// text form for the model. Small changes get a line diff aligned by the
// longest common subsequence; large ones a sample of the removed and
// added lines.

export type PreviewLine =
  | { type: "added" | "removed" | "same"; text: string; oldNo?: number; newNo?: number; truncated?: boolean }
  | { type: "gap"; count: number };

export interface ChangePreview {
  path: string;
  isNew: boolean;
  added: number;
  removed: number;
  lines: PreviewLine[];
  more: number;
  truncated: boolean;
  newlineChanged?: boolean;
}

export const ROW_BUDGET = 38;
export const ROW_HALF = 19;
export const ROW_TEXT_BYTES = 125;
export const PREVIEW_JSON_BYTES = 8192;
export const DIFF_REGION_BYTES = 128 * 1024;
export const DIFF_REGION_LINES = 10_000;
export const LCS_PAIRS = 4_000_000;
export const CONTEXT_LINES = 3;
export const NO_PREVIEW = "Diff недоступен; результат не заменяет полное чтение файла.";

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A row's text: whole within 125 UTF-8 bytes, else the whole characters
// that fit and "…".
export function shortLine(text: string): { text: string; cut: boolean } {
  const bytes = encoder.encode(text);
  if (bytes.length <= ROW_TEXT_BYTES) return { text, cut: false };
  let end = ROW_TEXT_BYTES;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end -= 1;
  return { text: `${decoder.decode(bytes.subarray(0, end))}…`, cut: true };
}

function linesOf(region: string): string[] {
  if (region === "") return [];
  const lines = region.split("\n");
  if (region.endsWith("\n")) lines.pop();
  return lines;
}

const countFeeds = (text: string) => {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n += 1;
  return n;
};

// The changed region: common leading and trailing text taken off, widened
// so that the region holds whole lines of both sides.
export function changedRegion(before: string, after: string): { old: string; new: string; firstLine: number } {
  let prefix = 0;
  const shorter = Math.min(before.length, after.length);
  while (prefix < shorter && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix += 1;
  prefix = prefix === 0 ? 0 : before.lastIndexOf("\n", prefix - 1) + 1;
  let suffix = 0;
  const room = shorter - prefix;
  while (suffix < room && before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)) suffix += 1;
  const oldEnd = before.length - suffix;
  const newEnd = after.length - suffix;
  const atLineStart = (text: string, at: number) => at === 0 || text.charCodeAt(at - 1) === 10;
  if (suffix > 0 && !(atLineStart(before, oldEnd) && atLineStart(after, newEnd))) {
    const tail = before.slice(oldEnd);
    const feed = tail.indexOf("\n");
    suffix = feed < 0 ? 0 : suffix - feed - 1;
  }
  return {
    old: before.slice(prefix, before.length - suffix),
    new: after.slice(prefix, after.length - suffix),
    firstLine: countFeeds(before.slice(0, prefix)),
  };
}

type Op = { type: "added" | "removed" | "same"; text: string; oldNo?: number; newNo?: number };

// table[x·(m+1) + y]: the length of the longest common subsequence of
// a[x..] and b[y..]. A middle of at most LCS_PAIRS pairs has a shorter
// side of at most 2,000 lines, so the lengths fit 16 bits.
// The table's memory is kept between previews (at most 8 MB): a fresh
// zero-filled table per change costs more than the alignment itself.
let kept = new Uint16Array(0);

function lcsTable(a: Int32Array, b: Int32Array): Uint16Array {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const size = (n + 1) * width;
  if (kept.length < size) kept = new Uint16Array(size);
  const table = kept;
  table.fill(0, n * width, size);
  for (let x = n - 1; x >= 0; x -= 1) {
    const ax = a[x];
    const row = x * width;
    const below = row + width;
    table[row + m] = 0;
    for (let y = m - 1; y >= 0; y -= 1) {
      if (ax === b[y]) table[row + y] = table[below + y + 1] + 1;
      else {
        const down = table[below + y];
        const right = table[row + y + 1];
        table[row + y] = down > right ? down : right;
      }
    }
  }
  return table;
}

// Removed and added lines of two line lists, aligned by their longest
// common subsequence; above LCS_PAIRS pairs every old line is removed and
// every new one added.
export function lineDiff(a: readonly string[], b: readonly string[], first: number): Op[] {
  const ops: Op[] = [];
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  for (let i = 0; i < head; i += 1) ops.push({ type: "same", text: a[i], oldNo: first + i + 1, newNo: first + i + 1 });
  const n = a.length - head - tail;
  const m = b.length - head - tail;
  let i = 0;
  let j = 0;
  const oldLine = (k: number) => ({ type: "removed" as const, text: a[head + k], oldNo: first + head + k + 1 });
  const newLine = (k: number) => ({ type: "added" as const, text: b[head + k], newNo: first + head + k + 1 });
  if (n * m > LCS_PAIRS || n === 0 || m === 0) {
    for (; i < n; i += 1) ops.push(oldLine(i));
    for (; j < m; j += 1) ops.push(newLine(j));
  } else {
    // Lines are compared as numbers: equal texts share one id.
    const ids = new Map<string, number>();
    const idOf = (text: string) => {
      let id = ids.get(text);
      if (id === undefined) {
        id = ids.size;
        ids.set(text, id);
      }
      return id;
    };
    const av = Int32Array.from({ length: n }, (_, k) => idOf(a[head + k]));
    const bv = Int32Array.from({ length: m }, (_, k) => idOf(b[head + k]));
    const width = m + 1;
    const table = lcsTable(av, bv);
    while (i < n || j < m) {
      if (i < n && j < m && av[i] === bv[j]) {
        ops.push({ type: "same", text: a[head + i], oldNo: first + head + i + 1, newNo: first + head + j + 1 });
        i += 1;
        j += 1;
      } else if (j >= m || (i < n && table[(i + 1) * width + j] >= table[i * width + j + 1])) {
        ops.push(oldLine(i));
        i += 1;
      } else {
        ops.push(newLine(j));
        j += 1;
      }
    }
  }
  for (let k = 0; k < tail; k += 1) {
    ops.push({ type: "same", text: a[head + n + k], oldNo: first + head + n + k + 1, newNo: first + head + m + k + 1 });
  }
  return ops;
}

// Changed lines with three lines of context; other unchanged runs become
// gaps with their count.
function withContext(ops: readonly Op[]): PreviewLine[] {
  const keep = new Uint8Array(ops.length);
  ops.forEach((op, index) => {
    if (op.type === "same") return;
    for (let k = Math.max(0, index - CONTEXT_LINES); k <= Math.min(ops.length - 1, index + CONTEXT_LINES); k += 1) keep[k] = 1;
  });
  const out: PreviewLine[] = [];
  let gap = 0;
  ops.forEach((op, index) => {
    if (keep[index]) {
      if (gap > 0) out.push({ type: "gap", count: gap });
      gap = 0;
      out.push(op);
    } else gap += 1;
  });
  if (gap > 0) out.push({ type: "gap", count: gap });
  return out;
}

// The first rows, rounded up, and the last rows of one side.
function sample(lines: readonly string[], rows: number, first: number, type: "added" | "removed"): PreviewLine[] {
  const line = (k: number): PreviewLine => (type === "removed" ? { type, text: lines[k], oldNo: first + k + 1 } : { type, text: lines[k], newNo: first + k + 1 });
  if (lines.length <= rows) return lines.map((_, k) => line(k));
  const head = Math.ceil(rows / 2);
  const out: PreviewLine[] = [];
  for (let k = 0; k < head; k += 1) out.push(line(k));
  for (let k = lines.length - (rows - head); k < lines.length; k += 1) out.push(line(k));
  return out;
}

const jsonBytes = (value: unknown) => encoder.encode(JSON.stringify(value)).length;

// The bounded preview of changing `before` into `after`; null when even a
// preview without rows exceeds 8 KiB.
export function changePreview(path: string, before: string, after: string, isNew: boolean): ChangePreview | null {
  const region = changedRegion(before, after);
  const oldLines = linesOf(region.old);
  const newLines = linesOf(region.new);
  let lines: PreviewLine[];
  let added: number;
  let removed: number;
  let more = 0;
  const regionBytes = encoder.encode(region.old).length + encoder.encode(region.new).length;
  if (regionBytes <= DIFF_REGION_BYTES && oldLines.length + newLines.length <= DIFF_REGION_LINES) {
    const ops = lineDiff(oldLines, newLines, region.firstLine);
    added = ops.filter((op) => op.type === "added").length;
    removed = ops.filter((op) => op.type === "removed").length;
    lines = withContext(ops);
  } else {
    added = newLines.length;
    removed = oldLines.length;
    const removedRows = Math.min(oldLines.length, Math.max(ROW_HALF, ROW_BUDGET - newLines.length));
    const addedRows = Math.min(newLines.length, ROW_BUDGET - removedRows);
    lines = [...sample(oldLines, removedRows, region.firstLine, "removed"), ...sample(newLines, addedRows, region.firstLine, "added")];
    more = oldLines.length - removedRows + (newLines.length - addedRows);
  }
  let cut = false;
  lines = lines.map((line) => {
    if (line.type === "gap") return line;
    const short = shortLine(line.text);
    if (!short.cut) return line;
    cut = true;
    return { ...line, text: short.text, truncated: true };
  });
  if (lines.length > ROW_BUDGET) {
    more += lines.length - ROW_BUDGET;
    lines = [...lines.slice(0, ROW_HALF), ...lines.slice(lines.length - ROW_HALF)];
  }
  const preview: ChangePreview = { path, isNew, added, removed, lines, more, truncated: more > 0 || cut };
  // An empty side has no last line whose newline could change.
  if (before !== "" && after !== "" && before.endsWith("\n") !== after.endsWith("\n")) preview.newlineChanged = true;
  while (jsonBytes(preview) > PREVIEW_JSON_BYTES && preview.lines.length > 0) {
    preview.lines.splice(Math.floor(preview.lines.length / 2), 1);
    preview.more += 1;
    preview.truncated = true;
  }
  return jsonBytes(preview) > PREVIEW_JSON_BYTES ? null : preview;
}

// A preview handed over by the native side, when it has the expected shape.
export function previewOf(value: unknown): ChangePreview | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Partial<ChangePreview>;
  if (!Array.isArray(v.lines) || typeof v.added !== "number" || typeof v.removed !== "number") return null;
  return {
    path: typeof v.path === "string" ? v.path : "",
    isNew: v.isNew === true,
    added: v.added,
    removed: v.removed,
    lines: v.lines,
    more: typeof v.more === "number" ? v.more : 0,
    truncated: v.truncated === true,
    ...(v.newlineChanged === true ? { newlineChanged: true } : {}),
  };
}

// The text form the model reads.
export function previewText(preview: ChangePreview | null): string {
  if (!preview) return NO_PREVIEW;
  const out = [`Diff (предпросмотр, +${preview.added}/-${preview.removed}):`];
  for (const line of preview.lines) {
    if (line.type === "gap") {
      out.push(`… ${line.count} строк без изменений`);
      continue;
    }
    const mark = line.type === "added" ? "+ " : line.type === "removed" ? "- " : "  ";
    const number = line.type === "removed" ? line.oldNo : (line.newNo ?? line.oldNo);
    out.push(`${mark}${number ?? ""}: ${line.text}`);
  }
  let note = "";
  if (preview.more > 0) note += `Пропущено ${preview.more} строк diff. `;
  if (preview.truncated) note += "Предпросмотр сокращён. ";
  if (preview.newlineChanged) note += "Изменён завершающий перевод строки.";
  if (note !== "") out.push(note.trimEnd());
  return out.join("\n");
}
