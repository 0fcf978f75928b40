// project_read_file: a whole file (its start, up to 60,000 characters) or a
// numbered range of lines; a full read that shows the whole file records
// its SHA-256 as the version a later overwrite must present.
import { firstUnits, SHA256, seenKey, versionKey } from "./common";
import { errorAnswer, failureAnswer, type ProjectAnswer, type ProjectCall } from "./answer";

export const PAGE_CHARS = 60_000;
export const MAX_LINE_COUNT = 2_000;
export const LINE_CUT = "…(строка обрезана)";
export const START_LINE_TEXT = "start_line должен быть целым числом не меньше 1.";
export const LINE_COUNT_TEXT = "line_count должен быть целым числом не меньше 1.";
const NUMBERS_NOTE = "(в начале каждой строки — номер и TAB; это не часть файла)";
const EMPTY_RANGE_NOTE = "(в файле нет строк в этом диапазоне)";
const LONGER_NOTE = "…(файл длиннее, показано начало)";

export interface Page {
  content: string;
  startLine: number;
  endLine: number | null;
  nextLine: number | null;
  totalLines: number;
}

const given = (value: unknown) => value !== undefined && value !== null;
const wholeNumber = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 1;

// Lines start.. of a text, numbered right-aligned in six characters and a
// tab, while the page stays within 60,000 characters (the first line
// always, cut to 60,000 characters when longer).
export function pageOf(text: string, start: number, count: number): Page {
  const lines = text === "" ? [] : text.split("\n");
  if (text.endsWith("\n")) lines.pop();
  const total = lines.length;
  const taken: string[] = [];
  let size = 0;
  for (let k = start - 1; k < total && taken.length < count; k += 1) {
    const line = lines[k].endsWith("\r") ? lines[k].slice(0, -1) : lines[k];
    let numbered = `${String(k + 1).padStart(6)}\t${line}`;
    if (taken.length === 0 && numbered.length > PAGE_CHARS) {
      numbered = firstUnits(numbered, PAGE_CHARS) + LINE_CUT;
      taken.push(numbered);
      break;
    }
    const added = numbered.length + (taken.length > 0 ? 1 : 0);
    if (size + added > PAGE_CHARS) break;
    taken.push(numbered);
    size += added;
  }
  const endLine = taken.length > 0 ? start + taken.length - 1 : null;
  return {
    content: taken.join("\n"),
    startLine: start,
    endLine,
    nextLine: endLine !== null && endLine < total ? endLine + 1 : null,
    totalLines: total,
  };
}

const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const numberOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

export async function readFile(call: ProjectCall): Promise<ProjectAnswer> {
  const { args, path, state } = call;
  const ranged = given(args.start_line) || given(args.line_count);
  let start = 1;
  let count = MAX_LINE_COUNT;
  if (ranged) {
    if (given(args.start_line)) {
      if (!wholeNumber(args.start_line)) return errorAnswer(START_LINE_TEXT);
      start = args.start_line;
    }
    if (given(args.line_count)) {
      if (!wholeNumber(args.line_count)) return errorAnswer(LINE_COUNT_TEXT);
      count = Math.min(args.line_count, MAX_LINE_COUNT);
    }
  }
  const read = await call.files.read(path, ranged ? { startLine: start, lineCount: count } : undefined);
  if (!read.ok) return failureAnswer(call, read.text);
  const answer = read.value;
  const key = versionKey(call.owner, call.folder, path);
  const size = numberOr(answer.size, 0);
  if (answer.binary === true) {
    state.fileVersions.delete(key);
    return { text: `${path}: двоичный файл, ${size} байт — прочитать как текст нельзя.` };
  }
  state.filesSeen.add(seenKey(call.folder, path));
  const content = typeof answer.content === "string" ? answer.content : "";
  const sha = typeof answer.sha256 === "string" && SHA256.test(answer.sha256) ? answer.sha256 : null;
  let header = `${path} (${size} байт${sha ? `; sha256=${sha}` : ""}`;
  if (ranged) {
    state.fileVersions.delete(key);
    const page: Page =
      answer.ranged === true
        ? {
            content,
            startLine: numberOr(answer.start_line, start),
            endLine: numberOrNull(answer.end_line),
            nextLine: numberOrNull(answer.next_line),
            totalLines: numberOr(answer.total_lines, 0),
          }
        : pageOf(content, start, count);
    if (page.endLine === null) header += `; строки нет из ${page.totalLines})`;
    else header += `; строки ${page.startLine}–${page.endLine} из ${page.totalLines}${page.nextLine !== null ? `; next_line=${page.nextLine}` : ""})`;
    const note = page.endLine === null ? EMPTY_RANGE_NOTE : NUMBERS_NOTE;
    return { text: `${header}\n${note}\n\n${firstUnits(page.content, PAGE_CHARS + LINE_CUT.length)}` };
  }
  const total = numberOr(answer.total_lines, 0);
  const longer = answer.truncated === true || content.length > PAGE_CHARS;
  if (!longer && sha) state.fileVersions.set(key, sha);
  else state.fileVersions.delete(key);
  header += `; строк: ${total})`;
  return { text: `${header}\n\n${firstUnits(content, PAGE_CHARS)}${longer ? `\n${LONGER_NOTE}` : ""}` };
}
