// File operations confined to a project folder. Node has no openat2, so the
// confinement is done by hand: every folder below the root is lstat'ed and
// must be a real folder (a link anywhere refuses), the final name is opened
// O_NOFOLLOW, and new bytes go to a temporary file made
// O_CREAT|O_EXCL|O_NOFOLLOW in the same folder whose /proc/self/fd target
// must lie under the root's real path; then fsync and rename.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { EngineError } from './runs.mjs';

const { O_RDONLY, O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = fs.constants;

export const OUTSIDE = 'path_outside_project';

export const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The real path of the project folder, or `project_not_found`.
export function realRoot(root) {
  if (typeof root !== 'string' || !path.isAbsolute(root)) throw new EngineError('project_not_found');
  let real;
  try {
    real = fs.realpathSync(root);
  } catch {
    throw new EngineError('project_not_found');
  }
  if (!fs.statSync(real).isDirectory()) throw new EngineError('project_not_found');
  return real;
}

// The components of a relative path; absolute paths, "..", and empty paths
// are refused.
export function components(relative) {
  if (typeof relative !== 'string' || relative === '' || relative.includes('\0')) throw new EngineError(OUTSIDE);
  if (path.isAbsolute(relative) || relative.startsWith('~')) throw new EngineError(OUTSIDE);
  const parts = relative.split('/').filter((part) => part !== '' && part !== '.');
  if (!parts.length || parts.includes('..')) throw new EngineError(OUTSIDE);
  return parts;
}

function lstat(file) {
  try {
    return fs.lstatSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

function fdTarget(fd) {
  return fs.readlinkSync(`/proc/self/fd/${fd}`);
}

const under = (real, target) => target.startsWith(`${real}/`);

// The folder of `relative` (every component a real folder under the root;
// missing ones are made when `create`, else `missing` is set) and the final
// name.
export function locate(real, relative, { create = false } = {}) {
  const parts = components(relative);
  let folder = real;
  for (const part of parts.slice(0, -1)) {
    folder = path.join(folder, part);
    let info = lstat(folder);
    if (!info && create) {
      try {
        fs.mkdirSync(folder, { mode: 0o777 });
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
      }
      info = lstat(folder);
    }
    // A missing folder: the name does not exist yet; a write makes it.
    if (!info) return { folder, name: parts.at(-1), full: path.join(real, ...parts), missing: true };
    if (info.isSymbolicLink() || !info.isDirectory()) throw new EngineError(OUTSIDE);
  }
  const name = parts.at(-1);
  return { folder, name, full: path.join(folder, name) };
}

// The bytes of the final name, or null when it does not exist. A link as
// the final name, or anything but a regular file, refuses.
export function readExisting(real, location, cap = Infinity) {
  if (location.missing) return null;
  const info = lstat(location.full);
  if (!info) return null;
  if (info.isSymbolicLink()) throw new EngineError(OUTSIDE);
  if (!info.isFile()) throw new EngineError('not_a_file');
  let fd;
  try {
    fd = fs.openSync(location.full, O_RDONLY | O_NOFOLLOW);
  } catch (error) {
    if (error.code === 'ELOOP') throw new EngineError(OUTSIDE);
    if (error.code === 'ENOENT') return null;
    throw error;
  }
  try {
    if (!under(real, fdTarget(fd)) || !fs.fstatSync(fd).isFile()) throw new EngineError(OUTSIDE);
    const size = fs.fstatSync(fd).size;
    if (size > cap) return { tooLarge: true, size };
    return fs.readFileSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function syncFolder(folder) {
  const fd = fs.openSync(folder, O_RDONLY);
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// Replaces (or creates) the final name with `bytes`. `exclusive`: the name
// must not exist at that moment ("file_exists" otherwise).
export function replaceFile(real, location, bytes, { exclusive = false } = {}) {
  if (location.missing) throw new EngineError('not_found');
  const existing = lstat(location.full);
  if (existing?.isSymbolicLink()) throw new EngineError(OUTSIDE);
  if (existing && !existing.isFile()) throw new EngineError('not_a_file');
  if (existing && exclusive) throw new EngineError('file_exists');
  const temporary = path.join(location.folder, `.${location.name}.${crypto.randomUUID()}.tmp`);
  const mode = existing ? existing.mode & 0o7777 : 0o666;
  const fd = fs.openSync(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  try {
    try {
      if (!under(real, fdTarget(fd))) throw new EngineError(OUTSIDE);
      if (existing) fs.fchmodSync(fd, mode);
      fs.writeSync(fd, bytes);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    if (exclusive) {
      // link() refuses an existing name, so a file made meanwhile survives.
      try {
        fs.linkSync(temporary, location.full);
      } catch (error) {
        if (error.code === 'EEXIST') throw new EngineError('file_exists');
        throw error;
      }
      fs.unlinkSync(temporary);
    } else {
      fs.renameSync(temporary, location.full);
    }
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  }
  syncFolder(location.folder);
}

// Deletes the final name, a regular file; folders stay.
export function removeFile(location) {
  if (location.missing) return;
  const info = lstat(location.full);
  if (!info) return;
  if (info.isSymbolicLink()) throw new EngineError(OUTSIDE);
  if (!info.isFile()) throw new EngineError('not_a_file');
  fs.unlinkSync(location.full);
  syncFolder(location.folder);
}
