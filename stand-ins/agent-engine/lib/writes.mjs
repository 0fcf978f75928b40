// The project file tools an executor hands to the engine while a run keeps
// its writes durable: the arguments of a claimed project_write_file or
// project_edit_file call become one confined write, checked against the
// run's verified version of the file. Refusals are EngineError codes; the
// interface turns them into the tools' texts.
import { EngineError } from './runs.mjs';
import { locate, readExisting, realRoot, replaceFile, sha256 } from './confined.mjs';

export const CHUNK_CAP = 32768;
export const FILE_CAP = 2097152;
const BEFORE_CAP = 131072;
const SHRINK_FLOOR = 400;

const PATH_NAMES = ['path', 'file_path', 'filePath', 'filename', 'file', 'file_name', 'relative_path', 'target'];
const CONTENT_NAMES = ['content', 'contents', 'text', 'data', 'body', 'code', 'source'];

// The first alias holding a non-blank string; else (with `only`) the only
// non-blank string of the arguments.
export function aliased(args, names, only = true) {
  for (const name of names) if (typeof args?.[name] === 'string' && args[name].trim()) return args[name];
  if (!only) return undefined;
  const strings = Object.values(args ?? {}).filter((value) => typeof value === 'string' && value.trim());
  return strings.length === 1 ? strings[0] : undefined;
}

// The call's path relative to the project folder: the folder's own prefix
// is dropped; any other absolute or home path is refused.
export function relativePath(root, args) {
  let value = aliased(args, PATH_NAMES);
  if (value === undefined) throw new EngineError('path_required');
  value = value.trim();
  if (value.startsWith(`${root.replace(/\/+$/, '')}/`)) value = value.slice(root.replace(/\/+$/, '').length);
  else if (value.startsWith('/') || value.startsWith('~')) throw new EngineError('path_outside_project');
  return value.replace(/^(\.\/|\/)+/, '');
}

const utf8 = new TextDecoder('utf-8', { fatal: true });
function textOf(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    return null;
  }
}

const DIGEST = /^[0-9a-f]{64}$/;

// A read answer's header for this path at the start of the content, with
// the empty line after it, is dropped.
function stripHeader(relative, content) {
  const escaped = relative.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const header = new RegExp(`^${escaped} \\(\\d+ байт(; sha256=[0-9a-f]{64})?\\)\\r?\\n\\r?\\n`);
  return content.replace(header, '');
}

// The mode and the given digest of a project_write_file call.
export function writeMode(args) {
  return { mode: args?.mode ?? 'overwrite', given: args?.expected_sha256 ?? args?.expectedSha256 };
}

// Whether a write must present the run's verified version of the file: a
// full replace of an existing file, or any call carrying a digest other
// than "absent".
export function needsVerifiedVersion({ mode, given }, exists) {
  return (mode === 'overwrite' || given !== undefined) && given !== 'absent' && (exists || given !== undefined);
}

// Whether the run's verified digest lets such a write through.
export const versionAccepted = (given, verified) => Boolean(verified) && (given === undefined || given === verified);

// One write or edit. `verified` is the run's verified digest of the path.
// prepare(relative, full, bytes before or null) runs just before the file
// changes. Answers {path, full, bytes, sha256, before?, replaced?, isNew, after}
// (`after`: the digest of the whole file as written).
export function performWrite({ root, toolId, args, verified, prepare = () => {} }) {
  const real = realRoot(root);
  const relative = relativePath(root, args);
  const location = locate(real, relative);
  if (toolId === 'project_edit_file') return edit(real, location, relative, args, prepare);

  const { mode, given } = writeMode(args);
  if (mode !== 'overwrite' && mode !== 'append') throw new EngineError('unknown_mode');
  // The content never falls back to the only string: that one is the path.
  let content = typeof args.content === 'string' ? args.content : aliased(args, CONTENT_NAMES, false) ?? '';
  if (Buffer.byteLength(content) > CHUNK_CAP) throw new EngineError('content_too_large');
  if (given !== undefined && given !== 'absent' && !(typeof given === 'string' && DIGEST.test(given)))
    throw new EngineError('invalid_sha256');

  const current = readExisting(real, location, FILE_CAP);
  if (current?.tooLarge) throw new EngineError('file_too_large');
  const exists = current !== null;
  // A full replace needs the digest this run verified by a read or write.
  if (needsVerifiedVersion({ mode, given }, exists) && !versionAccepted(given, verified))
    throw new EngineError('no_verified_version');
  const expected = given ?? verified ?? (exists ? undefined : 'absent');
  content = stripHeader(relative, content);
  const before = exists ? textOf(current) : '';
  if (mode === 'overwrite' && exists && before !== null && before.length >= SHRINK_FLOOR &&
      content.length < before.length * 0.3 && args.overwrite_smaller !== true)
    throw new EngineError('would_shrink');

  // The write table: a stale or missing digest, "absent" over a file.
  if (expected === 'absent' && exists) throw new EngineError('file_exists');
  if (expected !== undefined && expected !== 'absent' && (!exists || sha256(current) !== expected))
    throw new EngineError('file_changed');
  if (expected === undefined && mode === 'overwrite' && exists) throw new EngineError('sha256_required');

  const added = Buffer.from(content, 'utf8');
  let after = added;
  if (mode === 'append') {
    if ((current?.length ?? 0) + added.length > FILE_CAP) throw new EngineError('file_too_large');
    after = exists ? Buffer.concat([current, added]) : added;
  }
  prepare(relative, location.full, current);
  // Missing parent folders are made only once the write is certain.
  replaceFile(real, exists ? location : locate(real, relative, { create: true }), after, { exclusive: !exists });
  return answer(relative, location, {
    bytes: added.length,
    digest: mode === 'append' ? null : sha256(after),
    before: exists ? current : null,
    after,
  });
}

function edit(real, location, relative, args, prepare) {
  const newText = typeof args.new_text === 'string' ? args.new_text : args.newText;
  const oldText = typeof args.old_text === 'string' ? args.old_text : args.oldText;
  if (Buffer.byteLength(newText ?? '') > CHUNK_CAP) throw new EngineError('content_too_large');
  const current = readExisting(real, location, FILE_CAP);
  if (current === null) throw new EngineError('not_found');
  if (current.tooLarge) throw new EngineError('file_too_large');
  const text = textOf(current);
  if (text === null) throw new EngineError('not_text');
  if (typeof oldText !== 'string' || oldText === '') throw new EngineError('old_text_required');
  const count = text.split(oldText).length - 1;
  if (count === 0) throw new EngineError('text_not_found');
  const all = args.replace_all === true || args.replaceAll === true;
  if (count > 1 && !all) throw new EngineError('text_ambiguous');
  const result = all ? text.split(oldText).join(newText ?? '') : text.replace(oldText, () => newText ?? '');
  const after = Buffer.from(result, 'utf8');
  prepare(relative, location.full, current);
  replaceFile(real, location, after);
  return { ...answer(relative, location, { bytes: after.length, digest: null, before: current, after }), replaced: all ? count : 1 };
}

function answer(relative, location, { bytes, digest, before, after }) {
  const shown = { path: relative, full: location.full, bytes, sha256: digest, isNew: before === null, after: sha256(after) };
  if (before !== null && before.length <= BEFORE_CAP) {
    const text = textOf(before);
    if (text !== null) shown.before = text;
  }
  return shown;
}
