// Run records under <directory>/runs, one JSON file per run, each replaced
// atomically (temporary file, fsync, rename, fsync of the folder). The
// host's lock, lease and job store in the same directory are never touched.
import fs from 'node:fs';
import path from 'node:path';

export class RunStore {
  constructor(directory) {
    this.directory = directory;
    this.folder = path.join(directory, 'runs');
    fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 });
  }

  loadAll() {
    const runs = [];
    for (const name of fs.readdirSync(this.folder)) {
      if (!name.endsWith('.json')) continue;
      try {
        runs.push(JSON.parse(fs.readFileSync(path.join(this.folder, name), 'utf8')));
      } catch {
        // A damaged record is left where it is and not loaded.
      }
    }
    return runs;
  }

  save(run) {
    const target = path.join(this.folder, `${run.id}.json`);
    const temporary = `${target}.${process.pid}.tmp`;
    const fd = fs.openSync(temporary, 'wx', 0o600);
    try {
      fs.writeSync(fd, JSON.stringify(run));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temporary, target);
    const dir = fs.openSync(this.folder, 'r');
    try {
      fs.fsyncSync(dir);
    } finally {
      fs.closeSync(dir);
    }
  }
}
