// The tools the engine performs itself for the model of any run: pages of
// stored tool results and of the run's journal, a literal search over the
// journal, and a real wait. Their answers are receipts; their outputs are
// pages already and are never shortened into previews.
import crypto from 'node:crypto';
import { readStoredText } from './results.mjs';
import { toolText } from './routing.mjs';
import { findFolded } from './folded-search.mjs';

export const READ_RESULT = 'zendrik_read_result';
export const READ_HISTORY = 'zendrik_read_history';
export const SEARCH_HISTORY = 'zendrik_search_history';
export const WAIT = 'zendrik_wait';
export const JOURNAL_TOOLS = new Set([READ_RESULT, READ_HISTORY, SEARCH_HISTORY]);
export const ENGINE_TOOLS = new Set([...JOURNAL_TOOLS, WAIT]);

export const MAX_PAGE_LENGTH = 16_384;
const MAX_ID = 256;
const MAX_QUERY = 256;
const MAX_CURSOR = 1024;
const SEARCH_LIMIT = 8;
const SEARCH_DEFAULT = 4;
const PREVIEW_SIDE = 80;
const MAX_WAIT_SECONDS = 60;

export class PageError extends Error {
  constructor() {
    super('Некорректная страница сохранённого результата.');
    this.code = 'invalid_history_page';
  }
}

const isHigh = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// One page of `text`, offsets in UTF-16 units. The end never splits a
// surrogate pair, and a page is never empty while text remains.
export function resultPage(text, offset, length) {
  const valid = Number.isInteger(offset) && Number.isInteger(length) && offset >= 0 && length >= 1 && length <= MAX_PAGE_LENGTH;
  if (!valid || offset > text.length) throw new PageError();
  let end = Math.min(text.length, offset + length);
  if (end < text.length && end > 0 && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end -= 1;
  if (end <= offset) end = Math.min(text.length, offset + 2);
  return {
    offset,
    totalCharacters: text.length,
    text: text.slice(offset, end),
    nextOffset: end < text.length ? end : null,
    complete: offset === 0 && end === text.length,
  };
}

// The text a model sees for a stored output: its first page, then the
// marker naming the rest and how to read it.
export function previewText(output, operationId, size = MAX_PAGE_LENGTH) {
  const first = resultPage(output, 0, size);
  return `${first.text}\n[Предпросмотр, не полный результат: ${output.length} chars; ${READ_RESULT}: operationId=` +
    `${JSON.stringify(operationId)}, offset=${first.text.length}; no replay.]`;
}

const failed = (code, message) => ({ status: 'failed', error: { code, message } });
const succeeded = (data) => ({ status: 'succeeded', data });
const invalid = (message) => failed('invalid_arguments', message);

const optionalInteger = (value, fallback) => (value === undefined || value === null ? fallback : value);
const boundedText = (value, max) => typeof value === 'string' && value.length >= 1 && value.length <= max;

function page(text, args) {
  try {
    return succeeded(resultPage(text, optionalInteger(args.offset, 0), optionalInteger(args.length, MAX_PAGE_LENGTH)));
  } catch (error) {
    if (error instanceof PageError) return failed(error.code, error.message);
    throw error;
  }
}

// The model step's own reasoning is hidden, and journal tools' results are
// pages of other entries: neither is part of a journal entry's text.
function turnText(run, turn) {
  const journalCalls = new Set();
  const steps = [];
  for (const step of turn.steps) {
    if (step.kind === 'model') {
      for (const call of step.toolCalls ?? []) if (JOURNAL_TOOLS.has(call.name)) journalCalls.add(call.id);
      const { reasoning, ...shown } = step;
      steps.push(shown);
    } else if (step.kind !== 'tool' || !journalCalls.has(step.callId)) steps.push(step);
  }
  return JSON.stringify({ index: turn.index, steps });
}

// Finished turns: every turn that holds a model step, except the one whose
// calls are still being performed.
function finishedTurns(run) {
  return run.turns.filter((turn) => turn.steps.some((step) => step.kind === 'model') &&
    !(turn.index === run.turnIndex && run.pendingCalls.length));
}

// A receipt that confirms its operation: succeeded, or an MCP-style result
// that is not an error.
const confirmed = (receipt) => (receipt && typeof receipt === 'object' && 'status' in receipt
  ? receipt.status === 'succeeded' : Boolean(receipt) && receipt.isError !== true);

// A result's text as an executor shows it to the model: its data when that
// is text, else the tool message's text.
const resultText = (receipt) => (typeof receipt?.data === 'string' ? receipt.data : toolText(receipt));

// Confirmed operation results, numbered from zero in journal order.
function evidence(run) {
  const entries = [];
  for (const turn of run.turns) {
    const names = new Map();
    for (const step of turn.steps) {
      if (step.kind === 'model') for (const call of step.toolCalls ?? []) names.set(call.id, call.name);
      if (step.kind !== 'tool' || !confirmed(step.receipt) || JOURNAL_TOOLS.has(names.get(step.callId))) continue;
      entries.push({ index: entries.length, operationId: step.callId, text: resultText(step.receipt) });
    }
  }
  return entries;
}

function journalEntries(run, kind) {
  const turns = kind === 'evidence' ? [] : finishedTurns(run).map((turn) => ({ kind: 'turn', index: turn.index, text: turnText(run, turn) }));
  const results = kind === 'turn' ? [] : evidence(run).map((entry) => ({ kind: 'evidence', ...entry }));
  return [...turns, ...results];
}

// The text of the operation's confirmed receipt in the journal.
function receiptText(run, operationId) {
  for (const turn of run.turns)
    for (const step of turn.steps)
      if (step.kind === 'tool' && step.callId === operationId && confirmed(step.receipt)) return resultText(step.receipt);
  return null;
}

// A stored part of the operation (kept by the engine or by the executor),
// else the operation's receipt in the journal, which an executor may have
// shown the model only as a preview.
export function readResult(directory, run, args) {
  if (!boundedText(args.operationId, MAX_ID)) return invalid('operationId must be 1 to 256 characters');
  const text = readStoredText(directory, run.id, args.operationId) ?? receiptText(run, args.operationId);
  if (text === null) return failed('result_not_found', 'No stored result of this task has that operationId.');
  return page(text, args);
}

export function readHistory(run, args) {
  if (args.kind !== 'turn' && args.kind !== 'evidence') return invalid('kind must be "turn" or "evidence"');
  if (!Number.isInteger(args.index) || args.index < 0) return invalid('index must be a non-negative integer');
  const entry = journalEntries(run, args.kind).find((item) => item.index === args.index);
  if (!entry) return failed('history_entry_not_found', 'The journal has no such entry.');
  return page(entry.text, args);
}

// The cursor is opaque to the model: a digest of the query and the kind,
// and the position of the next entry to look at (short whatever the query).
const searchKey = (query, kind) => crypto.createHash('sha256').update(JSON.stringify([query, kind])).digest('hex').slice(0, 16);
const encodeCursor = (query, kind, position) => `${searchKey(query, kind)}.${position}`;
function cursorPosition(cursor, query, kind) {
  const match = /^([0-9a-f]{16})\.(\d{1,9})$/.exec(cursor);
  return match && match[1] === searchKey(query, kind) ? Number(match[2]) : null;
}

// A literal, case-insensitive search; each hit names the entry and the
// offset of the match for the reading tools.
export function searchHistory(run, args) {
  if (!boundedText(args.query, MAX_QUERY)) return invalid('query must be 1 to 256 characters');
  const kind = args.kind ?? 'all';
  if (!['turn', 'evidence', 'all'].includes(kind)) return invalid('kind must be "turn", "evidence" or "all"');
  const limit = optionalInteger(args.limit, SEARCH_DEFAULT);
  if (!Number.isInteger(limit) || limit < 1 || limit > SEARCH_LIMIT) return invalid('limit must be 1 to 8');
  let position = 0;
  if (args.cursor !== undefined && args.cursor !== null) {
    position = boundedText(args.cursor, MAX_CURSOR) ? cursorPosition(args.cursor, args.query, kind) : null;
    if (position === null)
      return failed('invalid_history_cursor', 'Continue a search with its unchanged query and kind and the returned nextCursor.');
  }
  const entries = journalEntries(run, kind);
  const hits = [];
  let next = null;
  for (let at = position; at < entries.length; at += 1) {
    const entry = entries[at];
    // Offsets in the entry's own text, where the reading tools take them.
    const match = findFolded(entry.text, args.query);
    if (match === null) continue;
    if (hits.length === limit) {
      next = encodeCursor(args.query, kind, at);
      break;
    }
    const from = Math.max(0, match.start - PREVIEW_SIDE);
    hits.push({
      kind: entry.kind,
      index: entry.index,
      ...(entry.operationId !== undefined ? { operationId: entry.operationId } : {}),
      offset: match.start,
      preview: entry.text.slice(from, match.end + PREVIEW_SIDE),
    });
  }
  return succeeded({ query: args.query, kind, results: hits, nextCursor: next });
}

export function waitArguments(args) {
  const keys = Object.keys(args);
  if (keys.length !== 1 || !Number.isInteger(args.seconds) || args.seconds < 1 || args.seconds > MAX_WAIT_SECONDS)
    return null;
  return args.seconds;
}

// Performs one engine tool call; answers its receipt. `sleep(ms)` is the
// real wait of zendrik_wait.
export async function performEngineTool(directory, run, name, args, sleep) {
  if (!args || typeof args !== 'object' || Array.isArray(args)) return invalid('arguments must be an object');
  if (name === READ_RESULT) return readResult(directory, run, args);
  if (name === READ_HISTORY) return readHistory(run, args);
  if (name === SEARCH_HISTORY) return searchHistory(run, args);
  const seconds = waitArguments(args);
  if (seconds === null) return invalid('seconds must be an integer from 1 to 60, and nothing else');
  await sleep(seconds * 1000);
  return succeeded({ kind: 'timer_elapsed', seconds });
}
