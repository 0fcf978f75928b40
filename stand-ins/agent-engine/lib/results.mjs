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

export function storeResultPart(directory, run, item, part) {
  if (!validPart(part)) throw new EngineError('invalid_result_part');
  const folder = resultsFolder(directory, run.id);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const name = fileName(item.operation.id, part);
  const target = path.join(folder, name);
  const temporary = `${target}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify({ workId: item.id, operationId: item.operation.id, ...part }), { mode: 0o600 });
  fs.renameSync(temporary, target);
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
