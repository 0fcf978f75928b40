// Result storage of a scope (account and workspace): the primary store (each
// run's runs/<id>/results/) and the archive (results-archive/<id>/), each
// with limits in bytes and in blocks (one block per stored part file), the
// bytes reserved for the parts active runs may still store, and the runs
// whose results are pinned. A run is paused before its next model step while
// the primary store is over a limit.
import fs from 'node:fs';
import path from 'node:path';
import { archiveFolder, resultsFolder } from './results.mjs';
import { ACTIVE, EngineError, newId, sameScope, setState, touch } from './runs.mjs';

const MIB = 1024 * 1024;
export const DEFAULT_QUOTA = { primaryBytes: 256 * MIB, primaryBlocks: 4096, archiveBytes: 1024 * MIB, archiveBlocks: 16384 };
// The largest part a step may store: what an active run keeps in reserve.
const RESERVE_PER_RUN = 2 * MIB;
const MAX_GROWTH = 64;
const QUOTA_FILE = 'result-quotas.json';

const scopeKey = (scope) => JSON.stringify([scope?.accountId ?? null, scope?.workspaceId ?? null]);

function readQuotas(directory) {
  try {
    return JSON.parse(fs.readFileSync(path.join(directory, QUOTA_FILE), 'utf8'));
  } catch {
    return {};
  }
}

function writeQuotas(directory, quotas) {
  const target = path.join(directory, QUOTA_FILE);
  const temporary = `${target}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, JSON.stringify(quotas), { mode: 0o600 });
  fs.renameSync(temporary, target);
}

function limitsOf(engine, scope) {
  return readQuotas(engine.directory)[scopeKey(scope)] ?? { ...DEFAULT_QUOTA, ...(engine.resultQuota ?? {}) };
}

// Bytes and part files in one folder (temporary files are not parts).
function usage(folder) {
  let bytes = 0;
  let blocks = 0;
  let names = [];
  try {
    names = fs.readdirSync(folder);
  } catch {
    return { bytes, blocks };
  }
  for (const name of names) {
    if (name.endsWith('.tmp')) continue;
    bytes += fs.statSync(path.join(folder, name)).size;
    blocks += 1;
  }
  return { bytes, blocks };
}

const scopeRuns = (engine, scope) => [...engine.runs.values()].filter((run) => sameScope(run.scope, scope));

function figures(engine, scope) {
  const primary = { bytes: 0, blocks: 0 };
  const archive = { bytes: 0, blocks: 0 };
  for (const run of scopeRuns(engine, scope)) {
    for (const [total, folder] of [[primary, resultsFolder(engine.directory, run.id)], [archive, archiveFolder(engine.directory, run.id)]]) {
      const used = usage(folder);
      total.bytes += used.bytes;
      total.blocks += used.blocks;
    }
  }
  return { primary, archive };
}

// The ResultStorage answer.
export function storageView(engine, scope) {
  const limits = limitsOf(engine, scope);
  const { primary, archive } = figures(engine, scope);
  const runs = scopeRuns(engine, scope);
  return {
    version: 1,
    primary: { usedBytes: primary.bytes, limitBytes: limits.primaryBytes, usedBlocks: primary.blocks, limitBlocks: limits.primaryBlocks },
    archive: { usedBytes: archive.bytes, limitBytes: limits.archiveBytes, usedBlocks: archive.blocks, limitBlocks: limits.archiveBlocks },
    reservedBytes: runs.filter((run) => ACTIVE.has(run.state)).length * RESERVE_PER_RUN,
    pinnedRuns: runs.filter((run) => run.internal.resultsPinned === true).map((run) => run.id),
  };
}

export function primaryOver(engine, scope) {
  const { primary } = storageView(engine, scope);
  return primary.usedBytes > primary.limitBytes || primary.usedBlocks > primary.limitBlocks;
}

// Before a model step: a run whose scope's primary store is over a limit
// pauses until space is freed (ArchiveResults) or the quota raised.
export function pauseOnStorage(engine, run) {
  if (!primaryOver(engine, run.scope)) return false;
  setState(run, 'paused', { interruption: { id: newId(), reason: 'result_storage' } });
  return true;
}

// Why a run's results stay in the primary store, or null when they may go.
function keepReason(run) {
  if (run.internal.resultsPinned === true) return 'pinned';
  if (run.interaction?.kind === 'unknown_effect' || run.error?.code === 'outcome_unknown') return 'unknown_effect';
  if (ACTIVE.has(run.state) || run.state === 'blocked') return 'active';
  return null;
}

// Moves each finished run's results to the archive while the archive has room.
export function archiveResults(engine, scope) {
  const limits = limitsOf(engine, scope);
  const archived = [];
  const kept = [];
  for (const run of scopeRuns(engine, scope)) {
    const from = resultsFolder(engine.directory, run.id);
    const moving = usage(from);
    if (!moving.blocks) continue;
    const reason = keepReason(run);
    if (reason) {
      kept.push({ runId: run.id, reason });
      continue;
    }
    const { archive } = figures(engine, scope);
    if (archive.bytes + moving.bytes > limits.archiveBytes || archive.blocks + moving.blocks > limits.archiveBlocks) {
      kept.push({ runId: run.id, reason: 'archive_full' });
      continue;
    }
    const to = archiveFolder(engine.directory, run.id);
    fs.mkdirSync(to, { recursive: true, mode: 0o700 });
    for (const name of fs.readdirSync(from)) if (!name.endsWith('.tmp')) fs.renameSync(path.join(from, name), path.join(to, name));
    archived.push(run.id);
  }
  return { archived, kept, storage: storageView(engine, scope) };
}

// Doubles the scope's limits, up to 64 times the first ones.
export function increaseResultQuota(engine, scope) {
  const quotas = readQuotas(engine.directory);
  const limits = limitsOf(engine, scope);
  const first = { ...DEFAULT_QUOTA, ...(engine.resultQuota ?? {}) };
  if (limits.primaryBytes * 2 > first.primaryBytes * MAX_GROWTH) throw new EngineError('result_quota_maximum');
  quotas[scopeKey(scope)] = Object.fromEntries(Object.entries(limits).map(([key, value]) => [key, value * 2]));
  writeQuotas(engine.directory, quotas);
  return storageView(engine, scope);
}

export function pinResults(engine, run, pinned) {
  if (typeof pinned !== 'boolean') throw new EngineError('invalid_request');
  run.internal.resultsPinned = pinned;
  touch(run, 'results_pinned', { pinned });
  engine.save(run);
  return { runId: run.id, pinned };
}
