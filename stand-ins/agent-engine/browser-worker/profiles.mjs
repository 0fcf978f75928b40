// Fresh browser profiles under the temp folder, named after the worker that
// made them ("zendrik-browser-worker-<pid>-…"), so that the profile of a
// worker that was killed before it could clean up is found and removed by
// the next one.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const PROFILE_PREFIX = 'zendrik-browser-worker-';

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Removes the profiles whose worker no longer runs.
export function removeLeftoverProfiles(folder = os.tmpdir()) {
  let names = [];
  try {
    names = fs.readdirSync(folder);
  } catch {
    return;
  }
  for (const name of names) {
    const match = name.startsWith(PROFILE_PREFIX) && /^(\d+)-/.exec(name.slice(PROFILE_PREFIX.length));
    if (!match || Number(match[1]) === process.pid || isRunning(Number(match[1]))) continue;
    try {
      fs.rmSync(path.join(folder, name), { recursive: true, force: true });
    } catch {
      // Still being written by a dying browser: the next worker tries again.
    }
  }
}

export function makeProfile(folder = os.tmpdir()) {
  return fs.mkdtempSync(path.join(folder, `${PROFILE_PREFIX}${process.pid}-`));
}

// The browser's helper processes may still be writing into the profile for
// a moment after the browser itself exited: removal is tried again a few
// times, for at most a second, and a profile that still cannot be removed
// is left for the next worker.
export async function removeProfile(profile) {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      fs.rmSync(profile, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}
