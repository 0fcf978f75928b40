// project_write_file and project_edit_file. A write is bounded to 32 KiB a
// call; an overwrite must present the version this run verified (or
// "absent" for a new file), and a write that would wipe out most of a
// file's text needs the model's explicit word. Refusals the native side
// gives before writing are plain failures; any other failure may have
// changed the file and is passed on as an unknown effect.
import { CONTENT_NAMES, characters, fullPath, isKnownRefusal, isNotFound, PATH_NAMES, seenKey, SHA256, textArg, utf8Bytes, versionKey } from "./common";
import { artifactOf, errorAnswer, failureAnswer, syntaxLine, UnknownEffect, type ProjectAnswer, type ProjectCall } from "./answer";
import { changePreview, previewOf, previewText, type ChangePreview } from "./preview";
import { NO_VERSION_TEXT } from "./files";

export { NO_VERSION_TEXT };

export const CHUNK_BYTES = 32_768;
export const MODE_TEXT = 'Неизвестный режим записи: допустимы mode="overwrite" и mode="append".';
export const tooLargeText = (bytes: number) =>
  `Слишком большое содержимое за один вызов (${Math.ceil(bytes / 1024)} КБ, лимит 32 КБ). Запиши файл частями: первый вызов mode="overwrite", следующие — mode="append".`;
export const shrinkText = (path: string, n: number, m: number) =>
  `Не записано: ${path} сейчас ${n} символов, а ты записываешь ${m} — почти всё его содержимое пропало бы. Чтобы поменять часть файла, используй project_edit_file. Если его действительно нужно заменить коротким текстом, повтори вызов с overwrite_smaller: true.`;
const SHRINK_FLOOR = 400;
const SHRINK_RATIO = 0.3;

interface Current {
  exists: boolean;
  text: string | null; // null: binary, cut short or unreadable
}

async function current(call: ProjectCall): Promise<Current & { failure?: string }> {
  const read = await call.files.read(call.path);
  if (!read.ok) return { exists: false, text: null, failure: read.text };
  const value = read.value;
  const readable = value.binary !== true && value.truncated !== true && typeof value.content === "string";
  return { exists: true, text: readable ? (value.content as string) : null };
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// A read answer's header for this path at the start of the content (the
// model copied it along with the text) is taken off.
export function withoutReadHeader(content: string, path: string): string {
  const header = new RegExp(`^${escapeRegExp(path)} \\(\\d+ байт(; sha256=[0-9a-f]{64})?\\)\\r?\\n\\r?\\n`);
  const match = header.exec(content);
  return match ? content.slice(match[0].length) : content;
}

function contentArg(args: Record<string, unknown>): string {
  const named = textArg(args, CONTENT_NAMES, [PATH_NAMES, ["mode", "expected_sha256"]]);
  if (named !== undefined) return named;
  for (const name of CONTENT_NAMES) if (typeof args[name] === "string") return args[name] as string;
  return "";
}

// The hash an overwrite (or a call carrying one) sends, or the refusal.
export function versionToSend(expected: string | undefined, exists: boolean, verified: string | undefined): { send: string } | { refused: true } {
  if (expected === "absent") return { send: "absent" };
  if (expected !== undefined) return verified !== undefined && verified === expected ? { send: expected } : { refused: true };
  if (!exists) return { send: "absent" };
  return verified !== undefined ? { send: verified } : { refused: true };
}

function numberOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export async function writeFile(call: ProjectCall): Promise<ProjectAnswer> {
  const { args, path, state } = call;
  const mode = args.mode === undefined || args.mode === null ? "overwrite" : args.mode;
  if (mode !== "overwrite" && mode !== "append") return errorAnswer(MODE_TEXT);
  let content = contentArg(args);
  const bytes = utf8Bytes(content);
  if (bytes > CHUNK_BYTES) return errorAnswer(tooLargeText(bytes));
  const before = await current(call);
  const expected = typeof args.expected_sha256 === "string" && args.expected_sha256 !== "" ? args.expected_sha256 : undefined;
  const key = versionKey(call.owner, call.folder, path);
  let send: string | undefined;
  if (mode === "overwrite" || expected !== undefined) {
    const version = versionToSend(expected, before.exists, state.fileVersions.get(key));
    if ("refused" in version) return errorAnswer(NO_VERSION_TEXT);
    send = version.send;
  }
  content = withoutReadHeader(content, path);
  if (mode === "overwrite" && before.text !== null && args.overwrite_smaller !== true) {
    const n = characters(before.text);
    const m = characters(content);
    if (n >= SHRINK_FLOOR && m < n * SHRINK_RATIO) return errorAnswer(shrinkText(path, n, m));
  }
  const written = await call.files.write({ path, contents: content, mode, ...(send !== undefined ? { expectedSha256: send } : {}) });
  if (!written.ok) {
    if (isKnownRefusal(written.text)) return errorAnswer(written.text);
    throw new UnknownEffect(written.text);
  }
  const answer = written.value;
  state.filesSeen.add(seenKey(call.folder, path));
  const sha = typeof answer.sha256 === "string" && SHA256.test(answer.sha256) ? answer.sha256 : null;
  if (mode === "overwrite" && sha) state.fileVersions.set(key, sha);
  else state.fileVersions.delete(key);
  state.projectWriteAt = call.now();
  const full = typeof answer.full === "string" ? answer.full : fullPath(call.folder, path);
  let change: ChangePreview | null = previewOf(answer.change);
  if (!change && (before.text !== null || !before.exists)) {
    const old = before.text ?? "";
    change = changePreview(path, old, mode === "append" ? old + content : content, !before.exists);
  }
  const lines = [`Сохранено: ${full} (${numberOf(answer.bytes)} байт).`];
  const syntax = syntaxLine(answer.syntax);
  if (syntax) lines.push(syntax);
  if (mode === "append") lines.push(previewText(change));
  const structured: Record<string, unknown> = { path, full, bytes: numberOf(answer.bytes), change };
  if (sha) structured.sha256 = sha;
  const artifact = artifactOf(path, call.folder);
  if (artifact) structured.artifact = artifact;
  return { text: lines.join("\n"), structured, change, fullPath: full };
}

export async function editFile(call: ProjectCall): Promise<ProjectAnswer> {
  const { args, path, state } = call;
  const oldText = typeof args.old_text === "string" ? args.old_text : "";
  const newText = typeof args.new_text === "string" ? args.new_text : "";
  const bytes = utf8Bytes(newText);
  if (bytes > CHUNK_BYTES) return errorAnswer(tooLargeText(bytes));
  const before = await current(call);
  if (before.failure !== undefined && isNotFound(before.failure)) return failureAnswer(call, before.failure);
  const edited = await call.files.call<Record<string, unknown>>("project_edit_file", {
    path: call.folder,
    relative: path,
    oldText,
    newText,
    replaceAll: args.replace_all === true,
  });
  if (!edited.ok) {
    if (isNotFound(edited.text)) return failureAnswer(call, edited.text);
    if (isKnownRefusal(edited.text)) return errorAnswer(edited.text);
    throw new UnknownEffect(edited.text);
  }
  const answer = edited.value && typeof edited.value === "object" ? edited.value : {};
  state.fileVersions.delete(versionKey(call.owner, call.folder, path));
  state.filesSeen.add(seenKey(call.folder, path));
  state.projectWriteAt = call.now();
  const full = typeof answer.full === "string" ? answer.full : fullPath(call.folder, path);
  let change: ChangePreview | null = previewOf(answer.change);
  if (!change && before.text !== null) {
    const after = await current(call);
    if (after.text !== null) change = changePreview(path, before.text, after.text, false);
  }
  const lines = [`Изменено: ${full} (замен: ${numberOf(answer.replaced)}).`];
  const syntax = syntaxLine(answer.syntax);
  if (syntax) lines.push(syntax);
  lines.push(previewText(change));
  return { text: lines.join("\n"), structured: { path, full, replaced: numberOf(answer.replaced), change }, change, fullPath: full };
}
