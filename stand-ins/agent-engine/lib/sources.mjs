// ReadSource: the engine performs a claimed source or document item of the
// interface. source_list lists the run's sources, or one folder of a source
// through the host's "Tool" project_list_files rooted at the source;
// source_read reads a text file through the host's "ProjectRead" (its
// fingerprint is the file's SHA-256); source_search searches through "Tool"
// project_search. document_read and document_search of a source get the
// file's bytes (≤ 16 MiB, base64) read with the confined routine, for the
// interface's document reader.
//
// A refusal of the call itself is an answer: {isError:true, error {code,
// message}, text} for the source tools, {error {code, message}} for the
// document tools. Only a wrong work item is a command error.
import { EngineError } from './runs.mjs';
import { findRoute } from './routing.mjs';
import { locate, readExisting, realRoot, sha256 } from './confined.mjs';
import { openSource, shownSource, SourceRefusal, sourceSet } from './grants.mjs';

const SOURCE_TOOLS = new Set(['source_list', 'source_read', 'source_search']);
const DOCUMENT_TOOLS = new Set(['document_read', 'document_search']);
const DOCUMENT_BYTES = 16 * 1024 * 1024;
const READ_LENGTH = 24000;
const LIST_LIMIT = 200;
const MAX_PATH = 4096;
const MAX_QUERY = 256;
// PDF and Office files are read by document_read, never as text.
const DOCUMENT_FILE = /\.(pdf|docx?|docm|dotx|xlsx?|xlsm|xlsb|xltx|ods|odt|odp|pptx?|pptm|rtf)$/i;

export const toolOf = (run, item) => findRoute(run.request, item.operation.toolId)?.name ?? item.operation.toolId;

function claimedItem(engine, workId, executorId) {
  const { run, item } = engine.work(workId);
  const tool = item.kind === 'tool' ? toolOf(run, item) : null;
  if (!SOURCE_TOOLS.has(tool) && !DOCUMENT_TOOLS.has(tool)) throw new EngineError('invalid_work');
  if (item.status !== 'open') throw new EngineError('work_not_found');
  if (!item.claimedBy || item.claimedBy !== executorId) throw new EngineError('work_not_claimed');
  return { run, item, tool };
}

export async function readSource(engine, { workId, executorId }) {
  const { run, item, tool } = claimedItem(engine, workId, executorId);
  const args = item.operation.arguments ?? {};
  try {
    if (tool === 'source_list') return await listSource(engine, run, item, args);
    if (tool === 'source_read') return await readText(engine, run, args);
    if (tool === 'source_search') return await searchSource(engine, run, item, args);
    return readDocument(engine, run, args);
  } catch (error) {
    const refusal = refusalOf(error);
    if (DOCUMENT_TOOLS.has(tool)) return { error: refusal };
    return { isError: true, error: refusal, text: refusal.message };
  }
}

// What a failed call answers: its own refusal, the host's or the confined
// routine's code, or a file-system error as an unreadable source.
function refusalOf(error) {
  if (error instanceof SourceRefusal) return { code: error.code, message: error.message };
  if (error instanceof EngineError) return { code: error.code, message: error.code };
  if (typeof error?.code === 'string' && /^E[A-Z]+$/.test(error.code)) {
    return { code: 'source_unreadable', message: 'The source could not be read.' };
  }
  throw error;
}

const invalid = (message) => new SourceRefusal('invalid_arguments', message);

// A path relative to the source: never absolute, home-based or escaping.
function relativeOf(value) {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value !== 'string' || value.length > MAX_PATH || value.includes('\0')) throw invalid('path must be a relative path of at most 4096 characters.');
  if (value.startsWith('/') || value.startsWith('~')) throw invalid('path is relative to the source, never absolute.');
  const parts = value.split('/').filter((part) => part !== '' && part !== '.');
  if (parts.includes('..')) throw invalid('path may not leave the source with "..".');
  return parts.join('/');
}

function integerArgument(args, name, { min, max, fallback }) {
  const value = args[name];
  if (value === undefined || value === null) return fallback;
  if (!Number.isInteger(value) || value < min || value > max) throw invalid(`${name} must be an integer from ${min} to ${max}.`);
  return value;
}

// The file a read names: inside a folder source the path; a file source
// is read by its own name only.
function targetFile(opened, args) {
  const relative = relativeOf(args.path);
  if (opened.file === undefined) {
    if (!relative) throw invalid('path of a file inside the source is required.');
    return relative;
  }
  if (relative && relative !== opened.file) throw new SourceRefusal('outside_source', 'The source is a single file; nothing beside it is granted.');
  return opened.file;
}

// The value of a host tool result: its first text item, parsed.
function toolValue(result) {
  const text = Array.isArray(result?.content) ? result.content.find((entry) => entry?.type === 'text')?.text : undefined;
  if (result?.isError) throw new SourceRefusal('source_unreadable', typeof text === 'string' ? text : 'The source could not be read.');
  try {
    return JSON.parse(text);
  } catch {
    throw new SourceRefusal('source_unreadable', 'The host answered no readable result.');
  }
}

function hostTool(engine, run, item, name, root, args) {
  return engine.native('Tool', {
    route: { serverId: 'zendrik-project', name, connectionBinding: null },
    args,
    scope: run.scope,
    chatId: run.chatId,
    runId: run.id,
    operationId: item.operation.id,
    root,
  });
}

function page(all, args) {
  const offset = integerArgument(args, 'offset', { min: 0, max: Number.MAX_SAFE_INTEGER, fallback: 0 });
  const limit = integerArgument(args, 'limit', { min: 1, max: LIST_LIMIT, fallback: LIST_LIMIT });
  const end = Math.min(all.length, offset + limit);
  return { items: all.slice(offset, end), total: all.length, offset, nextOffset: end < all.length ? end : null };
}

async function listSource(engine, run, item, args) {
  if (args.sourceId === undefined || args.sourceId === null || args.sourceId === '') {
    const set = sourceSet(engine, run);
    const all = [...(set.workspace ? [set.workspace] : []), ...set.entries].map(shownSource);
    const { items, ...rest } = page(all, args);
    const answer = { sources: items, ...rest };
    return { ...answer, text: JSON.stringify(answer) };
  }
  const opened = openSource(engine, run, args.sourceId);
  const relative = relativeOf(args.path);
  if (opened.file !== undefined && relative && relative !== opened.file) {
    throw new SourceRefusal('outside_source', 'The source is a single file; nothing beside it is granted.');
  }
  const listed = toolValue(await hostTool(engine, run, item, 'project_list_files', opened.root, { path: opened.file === undefined ? relative : '' }));
  let entries = Array.isArray(listed) ? listed : [];
  if (opened.file !== undefined) entries = entries.filter((entry) => entry?.name === opened.file);
  const { items, ...rest } = page(entries, args);
  const answer = { sourceId: opened.descriptor.id, path: relative, entries: items, ...rest };
  return { ...answer, text: JSON.stringify(answer) };
}

// The end of a page that does not split a surrogate pair: one earlier, or
// past the pair when that would leave the page empty.
function pageEnd(text, offset, length) {
  const end = Math.min(text.length, offset + length);
  const code = text.charCodeAt(end - 1);
  if (end === text.length || code < 0xd800 || code > 0xdbff) return end;
  return end - 1 > offset ? end - 1 : Math.min(text.length, offset + 2);
}

async function readText(engine, run, args) {
  const opened = openSource(engine, run, args.sourceId);
  const file = targetFile(opened, args);
  if (DOCUMENT_FILE.test(file)) {
    throw new SourceRefusal('use_document_read',
      `${file} is a PDF or Office document: read it with document_read {"sourceId":${JSON.stringify(opened.descriptor.id)},"path":${JSON.stringify(args.path ?? file)}}, not as text.`);
  }
  const offset = integerArgument(args, 'offset', { min: 0, max: Number.MAX_SAFE_INTEGER, fallback: 0 });
  const length = integerArgument(args, 'length', { min: 1, max: READ_LENGTH, fallback: READ_LENGTH });
  const fingerprint = args.fingerprint;
  if (fingerprint !== undefined && fingerprint !== null && !(typeof fingerprint === 'string' && /^[0-9a-f]{64}$/.test(fingerprint))) {
    throw invalid('fingerprint must be 64 lower-case hexadecimal digits.');
  }
  const read = await engine.native('ProjectRead', { root: opened.root, args: { path: file } });
  if (read?.binary !== false || typeof read.content !== 'string') throw new SourceRefusal('not_text', `${file} is not a UTF-8 text file.`);
  if (typeof fingerprint === 'string' && read.sha256 !== fingerprint) {
    throw new SourceRefusal('source_changed', `${file} changed since that fingerprint; read it again from offset 0.`);
  }
  const content = read.content;
  if (offset > content.length) throw invalid(`offset is past the end (${content.length} characters).`);
  const end = pageEnd(content, offset, length);
  const nextOffset = end < content.length ? end : null;
  const truncated = read.truncated === true;
  const answer = {
    sourceId: opened.descriptor.id, path: file, fingerprint: read.sha256 ?? null, offset,
    totalCharacters: content.length, nextOffset, truncated, content: content.slice(offset, end),
  };
  const notes = [];
  if (nextOffset !== null) notes.push(`continue with offset=${nextOffset}, fingerprint=${answer.fingerprint}`);
  if (truncated) notes.push('the file is longer than the host reads whole; only its beginning is shown');
  return { ...answer, text: notes.length ? `${answer.content}\n[${notes.join('; ')}]` : answer.content };
}

async function searchSource(engine, run, item, args) {
  const opened = openSource(engine, run, args.sourceId);
  const query = args.query;
  if (typeof query !== 'string' || !query.length || query.length > MAX_QUERY) throw invalid('query of 1 to 256 characters is required.');
  const relative = relativeOf(args.path);
  if (opened.file !== undefined && relative && relative !== opened.file) {
    throw new SourceRefusal('outside_source', 'The source is a single file; nothing beside it is granted.');
  }
  const toolArgs = { query };
  if (opened.file === undefined && relative) toolArgs.path = relative;
  const found = toolValue(await hostTool(engine, run, item, 'project_search', opened.root, toolArgs));
  let matches = Array.isArray(found?.matches) ? found.matches : [];
  if (opened.file !== undefined) matches = matches.filter((match) => match?.path === opened.file);
  const answer = { sourceId: opened.descriptor.id, path: relative, query, matches, limited: found?.limited === true };
  return { ...answer, text: JSON.stringify(answer) };
}

// The bytes of a document of a source (or of the project folder).
function readDocument(engine, run, args) {
  const sourceId = typeof args.sourceId === 'string' && args.sourceId.trim() ? args.sourceId.trim() : 'workspace';
  const opened = openSource(engine, run, sourceId);
  const file = targetFile(opened, args);
  const real = realRoot(opened.root);
  const bytes = readExisting(real, locate(real, file), DOCUMENT_BYTES);
  if (bytes === null) throw new SourceRefusal('not_found', `${file} does not exist in the source.`);
  if (bytes.tooLarge) throw new SourceRefusal('too_large', `${file} is larger than 16 MiB.`);
  return {
    kind: 'document', name: file.split('/').pop(), path: file, sourceId: opened.descriptor.id,
    base64: bytes.toString('base64'), sha256: sha256(bytes),
  };
}
