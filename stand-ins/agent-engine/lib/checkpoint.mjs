// Durable file work of a run: ReadFile and WriteFile perform a claimed
// project tool call inside the run's project folder, the first change of
// each file saves its bytes in the run's folder, the run's fileCheckpoint
// lists the changed files, and UndoFiles puts them back newest change
// first, one file at a time, so an interrupted undo resumes where it was.
import fs from 'node:fs';
import path from 'node:path';
import { EngineError, newId, snapshot, touch, TERMINAL } from './runs.mjs';
import { projectRoot, findRoute } from './routing.mjs';
import { locate, readExisting, realRoot, removeFile, replaceFile, sha256 } from './confined.mjs';
import { FILE_CAP, performWrite, relativePath } from './writes.mjs';

const READ_TOOLS = new Set(['project_read_file']);
const WRITE_TOOLS = new Set(['project_write_file', 'project_edit_file']);
const PAGE_CAP = 60000;

// A run that names a project folder keeps its writes durable: its snapshots
// carry a fileCheckpoint from the start.
export function openCheckpoint(run) {
  if (projectRoot(run.request) === undefined) return;
  run.fileCheckpoint = {
    version: 1, id: newId(), state: 'open', files: [], undo: { restored: 0, total: 0, conflicts: [] },
  };
  run.internal.files = {};
  run.internal.fileOps = {};
  run.internal.fileVersions = {};
  run.internal.fileSequence = 0;
}

// The tool a work item's operation calls, by its route's name when routed.
function toolOf(run, item) {
  return findRoute(run.request, item.operation.toolId)?.name ?? item.operation.toolId;
}

function claimedItem(engine, workId, executorId, tools) {
  const { run, item } = engine.work(workId);
  if (!run.fileCheckpoint) throw new EngineError('not_durable');
  if (item.kind !== 'tool' || !tools.has(toolOf(run, item))) throw new EngineError('invalid_work');
  if (item.status !== 'open') throw new EngineError('work_not_found');
  if (!item.claimedBy || item.claimedBy !== executorId) throw new EngineError('work_not_claimed');
  return { run, item };
}

// A read of `relative` through the host's ProjectRead: a full, untruncated
// text read records the run's verified version of the file; any other
// read forgets it.
export function noteRead(run, relative, result, ranged) {
  const full = !ranged && result && result.binary === false && result.truncated === false &&
    typeof result.content === 'string' && result.content.length <= PAGE_CAP &&
    typeof result.sha256 === 'string' && /^[0-9a-f]{64}$/.test(result.sha256);
  if (full) run.internal.fileVersions[relative] = result.sha256;
  else delete run.internal.fileVersions[relative];
}

// project_read_file through the host's ProjectRead.
export async function readFile(engine, { workId, executorId }) {
  const { run, item } = claimedItem(engine, workId, executorId, READ_TOOLS);
  const root = projectRoot(run.request);
  const args = item.operation.arguments ?? {};
  const relative = relativePath(root, args);
  const ranged = args.start_line !== undefined || args.line_count !== undefined;
  const nativeArgs = { path: relative };
  if (ranged) {
    nativeArgs.start_line = args.start_line ?? 1;
    nativeArgs.line_count = Math.min(args.line_count ?? 2000, 2000);
  }
  const result = await engine.native('ProjectRead', { root, args: nativeArgs });
  noteRead(run, relative, result, ranged);
  engine.save(run);
  return result;
}

// project_write_file / project_edit_file, once per work id.
export function writeFile(engine, { workId, executorId }) {
  const known = findOp(engine, workId);
  if (known) {
    if (known.executorId !== executorId) throw new EngineError('work_not_claimed');
    return known.answer;
  }
  const { run, item } = claimedItem(engine, workId, executorId, WRITE_TOOLS);
  const root = projectRoot(run.request);
  const toolId = toolOf(run, item);
  const args = item.operation.arguments ?? {};
  const verified = run.internal.fileVersions[relativePath(root, args)];
  const written = performWrite({
    root, toolId, args, verified, prepare: (relative, full, bytes) => remember(engine, run, relative, full, bytes),
  });
  const { after, ...shown } = written;
  const entry = run.internal.files[written.path];
  entry.sha256 = after;
  entry.sequence = ++run.internal.fileSequence;
  entry.workIds.push(workId);
  if (toolId === 'project_write_file' && (item.operation.arguments?.mode ?? 'overwrite') === 'overwrite')
    run.internal.fileVersions[written.path] = after;
  else delete run.internal.fileVersions[written.path];
  run.internal.fileOps[workId] = { executorId, path: written.path, answer: shown, after };
  showFiles(run);
  touch(run, 'file_written', { workId, path: written.path });
  engine.save(run);
  return shown;
}

function findOp(engine, workId) {
  for (const run of engine.runs.values()) {
    const op = run.internal.fileOps?.[workId];
    if (op) return op;
  }
  return null;
}

// Before a file's first change in the run its bytes go to the run's folder
// (a file above 2 MiB is not undoable); a missing file is marked new.
function remember(engine, run, relative, full, bytes) {
  if (run.internal.files[relative]) return;
  const entry = { path: relative, projectPath: full, isNew: bytes === null, undoable: true, backup: null,
    sha256: null, sequence: 0, workIds: [], added: 0, removed: 0, diff: undefined, undone: false };
  if (bytes !== null) {
    if (bytes.length > FILE_CAP) entry.undoable = false;
    else {
      const folder = path.join(engine.directory, 'runs', run.id, 'files');
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
      entry.backup = `${Object.keys(run.internal.files).length}.bin`;
      fs.writeFileSync(path.join(folder, entry.backup), bytes, { mode: 0o600 });
    }
  }
  run.internal.files[relative] = entry;
  engine.save(run);
}

// The receipt of a completed write: its `change` becomes the file's diff.
export function noteReceipt(run, item, receipt) {
  if (!run.fileCheckpoint) return;
  const op = run.internal.fileOps[item.id];
  if (!op) return;
  const data = receipt?.data;
  const change = data?.structuredContent?.change ?? data?.change ?? receipt?.change;
  if (!change || typeof change !== 'object') return;
  const entry = run.internal.files[op.path];
  entry.diff = change;
  entry.added += Number.isInteger(change.added) ? change.added : 0;
  entry.removed += Number.isInteger(change.removed) ? change.removed : 0;
  showFiles(run);
}

function showFiles(run) {
  run.fileCheckpoint.files = Object.values(run.internal.files)
    .filter((entry) => entry.workIds.length)
    .sort((a, b) => a.sequence - b.sequence)
    .map(({ path: relative, projectPath, isNew, added, removed, diff, undoable }) =>
      ({ path: relative, projectPath, isNew, added, removed, ...(diff ? { diff } : {}), undoable }));
}

// Undo of the run's file changes, newest change first. A file is put back
// only while it holds what the run wrote; otherwise the undo stops, lists
// it and overwrites nothing. `interruptAfter`: the undo stops after so many
// files as if the engine had died (tests).
export function undoFiles(engine, { runId, chatId, checkpointId }, interruptAfter = Infinity) {
  const run = engine.run(runId);
  const checkpoint = run.fileCheckpoint;
  if (run.chatId !== chatId || !checkpoint || checkpoint.id !== checkpointId) throw new EngineError('not_found');
  if (!TERMINAL.has(run.state) && run.state !== 'paused' && run.state !== 'cancelled')
    throw new EngineError('run_active');
  const real = realRoot(projectRoot(run.request));
  // A file whose write failed after its bytes were saved was never changed.
  const files = Object.values(run.internal.files).filter((entry) => entry.undoable && entry.workIds.length)
    .sort((a, b) => b.sequence - a.sequence);
  checkpoint.state = 'undoing';
  checkpoint.undo = { restored: files.filter((entry) => entry.undone).length, total: files.length, conflicts: [] };
  touch(run, 'undo_started');
  engine.save(run);
  let done = 0;
  for (const entry of files) {
    if (entry.undone) continue;
    if (done >= interruptAfter) throw new EngineError('undo_interrupted');
    const location = locate(real, entry.path);
    const current = readExisting(real, location, FILE_CAP);
    const digest = current === null || current.tooLarge ? null : sha256(current);
    if (digest !== entry.sha256) {
      checkpoint.undo.conflicts = [{ path: entry.path, projectPath: entry.projectPath, reason: current === null ? 'missing' : 'changed' }];
      checkpoint.state = 'blocked';
      touch(run, 'undo_conflict', { path: entry.path });
      engine.save(run);
      return { run: snapshot(run) };
    }
    if (entry.isNew) removeFile(location);
    else replaceFile(real, location, fs.readFileSync(path.join(engine.directory, 'runs', run.id, 'files', entry.backup)));
    entry.undone = true;
    checkpoint.undo.restored += 1;
    done += 1;
    touch(run, 'file_restored', { path: entry.path });
    engine.save(run);
  }
  checkpoint.state = 'undone';
  touch(run, 'undo_finished');
  engine.save(run);
  return { run: snapshot(run) };
}
