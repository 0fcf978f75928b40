// Stored parts of tool results: a text too large for its receipt, or the
// media of a result. Each part is one file in the run's folder,
// runs/<run id>/results/, named by the operation, the kind and the index,
// written atomically; storing the same part again replaces it. The answer
// is the reference a later read of the stored result names.
import fs from 'node:fs';
import path from 'node:path';
import { EngineError } from './runs.mjs';

const MAX_TEXT_BYTES = 2_097_152;
const MAX_MEDIA_BYTES = 2_796_204;
const MAX_MIME_BYTES = 128;
const MAX_MEDIA_INDEX = 7;

function validPart(part) {
  if (!part || typeof part !== 'object' || Array.isArray(part)) return false;
  if (!Number.isInteger(part.index) || part.index < 0) return false;
  if (part.kind === 'text') {
    return part.index === 0 && typeof part.text === 'string' && Buffer.byteLength(part.text) <= MAX_TEXT_BYTES
      && !('data' in part) && !('mimeType' in part);
  }
  if (part.kind === 'media') {
    return part.index <= MAX_MEDIA_INDEX && !('text' in part)
      && typeof part.data === 'string' && Buffer.byteLength(part.data) <= MAX_MEDIA_BYTES
      && typeof part.mimeType === 'string' && Buffer.byteLength(part.mimeType) <= MAX_MIME_BYTES;
  }
  return false;
}

// The part's file name: the operation id with each character outside
// [A-Za-z0-9_-] written as its hex code between dots, so two ids never
// share a name and none leaves the folder.
function fileName(operationId, part) {
  const safe = [...operationId].map((c) => (/[A-Za-z0-9_-]/.test(c) ? c : `.${c.codePointAt(0).toString(16)}.`)).join('');
  return `${safe}.${part.kind}-${part.index}.json`;
}

export function resultsFolder(directory, runId) {
  return path.join(directory, 'runs', runId, 'results');
}

// Where ArchiveResults moves a finished run's results folder.
export function archiveFolder(directory, runId) {
  return path.join(directory, 'results-archive', runId);
}

function writeAtomically(folder, name, value) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const target = path.join(folder, name);
  const temporary = `${target}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify(value), { mode: 0o600 });
  fs.renameSync(temporary, target);
}

// A tool output the engine keeps itself (too long for the model's context):
// the operation's text part, as an executor would have stored it.
export function storeOutput(directory, runId, operationId, text) {
  writeAtomically(resultsFolder(directory, runId), fileName(operationId, { kind: 'text', index: 0 }), { operationId, kind: 'text', index: 0, text });
  return { version: 1, operationId, characters: text.length };
}

// The stored text of an operation of the run, from the primary store or
// the archive; null when neither holds it.
export function readStoredText(directory, runId, operationId) {
  const name = fileName(operationId, { kind: 'text', index: 0 });
  for (const folder of [resultsFolder(directory, runId), archiveFolder(directory, runId)]) {
    try {
      const part = JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'));
      if (typeof part.text === 'string') return part.text;
    } catch {
      // Not in this store.
    }
  }
  return null;
}

export function storeResultPart(directory, run, item, part) {
  if (!validPart(part)) throw new EngineError('invalid_result_part');
  const name = fileName(item.operation.id, part);
  writeAtomically(resultsFolder(directory, run.id), name, { workId: item.id, operationId: item.operation.id, ...part });
  const reference = { version: 1, runId: run.id, operationId: item.operation.id, kind: part.kind, index: part.index, file: name };
  if (part.kind === 'text') {
    reference.characters = part.text.length;
    reference.bytes = Buffer.byteLength(part.text);
  } else {
    reference.mimeType = part.mimeType;
    reference.bytes = Buffer.from(part.data, 'base64').length;
  }
  return { reference };
}
