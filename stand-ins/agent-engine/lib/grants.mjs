// The read-only sources of a run: the project folder ("workspace") and the
// folders and files the user named in a message (`request.sourcePaths` of
// Start, `sourcePaths` of Answer). Each is granted once, by its real path
// and its device and inode; a source that is missing, not a file or folder,
// or touches a private place is kept as unavailable with the reason.
//
// Private places are the home entries that hold settings, keys, keyrings,
// password stores and browser profiles (the list the command sandbox keeps
// out of its commands; a test holds the two lists equal) and the
// application data folder. A source may neither lie inside one nor contain
// one, so no listing, read or search through it can reach them.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const PRIVATE_HOME_ENTRIES = [
  '.ssh', '.gnupg', '.aws', '.azure', '.kube', '.docker', '.config',
  '.codex', '.kavorent', '.zendrik', 'Library', 'AppData', '.local', '.password-store',
  '.mozilla', '.thunderbird', '.pki', '.var', 'snap',
];

const APP_IDENTIFIER = 'com.zendrik.desktop';
const PRIVATE_FOLDER = 'agent-kernel-v1';
export const WORKSPACE = 'workspace';
// Sources a run keeps at most (16 per message; answers add more).
const MAX_GRANTS = 64;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export class SourceRefusal extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// "src_" + the 32-bit FNV-1a hash of the path, one step per code point, in
// lower-case hexadecimal without leading zeros.
export function sourceId(text) {
  let hash = 2166136261;
  for (const character of text) {
    hash ^= character.codePointAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `src_${(hash >>> 0).toString(16)}`;
}

const canonical = (file) => {
  try {
    return fs.realpathSync(file);
  } catch {
    return null;
  }
};

const inside = (file, folder) => folder === '/' || file === folder || file.startsWith(`${folder}/`);
const intersects = (a, b) => inside(a, b) || inside(b, a);

// The engine's private folder is <application data>/agent-kernel-v1; a
// folder of another name (tests) stands for the application data itself.
function dataFolder(directory) {
  const absolute = path.resolve(directory);
  return path.basename(absolute) === PRIVATE_FOLDER ? path.dirname(absolute) : absolute;
}

// The engine runs with an empty environment, so the account's home comes
// from the password database; a data folder under <home>/.local/share
// names the home the application was started with as well.
function homes(data) {
  const found = new Set();
  const account = os.homedir();
  if (path.isAbsolute(account)) found.add(account);
  const suffix = `/.local/share/${APP_IDENTIFIER}`;
  if (data.endsWith(suffix) && data.length > suffix.length) found.add(data.slice(0, -suffix.length));
  return [...found];
}

// The real paths no source may touch, and the application data folder.
export function privatePlaces(directory) {
  const data = dataFolder(directory);
  const places = [];
  for (const home of homes(data)) {
    for (const name of PRIVATE_HOME_ENTRIES) {
      const place = path.join(home, name);
      places.push(canonical(place) ?? place);
    }
  }
  const realData = canonical(data) ?? data;
  places.push(realData);
  return { places, data: realData };
}

// <data>/chat-workspaces/<64 hex>/<64 hex>/files[/…]: a chat's own working
// folder, which may be its project folder though it lies in the data folder.
function chatWorkspace(file, data) {
  const base = `${data}/chat-workspaces/`;
  if (!file.startsWith(base)) return false;
  const [first, second, files] = file.slice(base.length).split('/');
  return /^[0-9a-fA-F]{64}$/.test(first ?? '') && /^[0-9a-fA-F]{64}$/.test(second ?? '') && files === 'files';
}

function unavailable(id, requested, kind, code, message) {
  return { id, path: requested, requestedPath: requested, kind, status: 'unavailable', error: { code, message } };
}

// The grant of one source: {id, path (real), requestedPath, kind, status,
// dev, ino} when available, else {…, status:"unavailable", error}.
// `within`: the run's own chat workspace, when that is its project folder;
// what lies in it (the attachments of a chat without a project) is no
// private place to that run, though it lies in the data folder.
export function grant(id, requested, privacy, { workspace = false, within = null } = {}) {
  if (typeof requested !== 'string' || !requested.startsWith('/') || CONTROL.test(requested)
    || requested.split('/').includes('..')) {
    return unavailable(id, String(requested), 'unknown', 'invalid_source_path', 'The source path is not an absolute path.');
  }
  const real = canonical(requested);
  if (real === null) return unavailable(id, requested, 'unknown', 'source_not_found', 'The source does not exist or cannot be opened.');
  const info = fs.statSync(real);
  const kind = info.isDirectory() ? 'directory' : info.isFile() ? 'file' : 'unknown';
  if (kind === 'unknown') return unavailable(id, requested, kind, 'source_unsupported', 'The source is neither a file nor a folder.');
  if (real === '/') return unavailable(id, requested, kind, 'source_private', 'The root folder is never a source.');
  const exempt = (workspace && chatWorkspace(real, privacy.data)) || (within !== null && inside(real, within));
  if (!exempt && privacy.places.some((place) => intersects(real, place))) {
    return unavailable(id, requested, kind, 'source_private',
      'The source is or holds a private folder (settings, keys, passwords or application data) and is not read.');
  }
  return { id, path: real, requestedPath: requested, kind, status: 'available', dev: info.dev, ino: info.ino };
}

// Entries as the interface sends them: {id, path} objects, or bare paths
// whose id is computed here.
function entriesOf(sourcePaths) {
  if (!Array.isArray(sourcePaths)) return [];
  const entries = [];
  for (const entry of sourcePaths) {
    if (typeof entry === 'string') entries.push({ id: sourceId(entry), path: entry });
    else if (entry && typeof entry.id === 'string' && typeof entry.path === 'string') entries.push({ id: entry.id, path: entry.path });
  }
  return entries;
}

// The run's source set {version, workspace, entries}, made on first use.
export function sourceSet(engine, run) {
  if (run.internal.sources) return run.internal.sources;
  const privacy = privatePlaces(engine.directory);
  const root = projectFolder(run.request);
  run.internal.sources = {
    version: 1,
    workspace: root === undefined ? null : grant(WORKSPACE, root, privacy, { workspace: true }),
    entries: [],
  };
  return run.internal.sources;
}

function projectFolder(request) {
  const workspace = request?.sources?.workspace;
  if (workspace && typeof workspace.path === 'string' && workspace.path) return workspace.path;
  const cwd = request?.binding?.cwd;
  return typeof cwd === 'string' && cwd ? cwd : undefined;
}

// Grants the entries the user named (a source already granted keeps its
// first grant). Start's source set may also arrive as `request.sources`.
export function grantSources(engine, run, sourcePaths) {
  const set = sourceSet(engine, run);
  const privacy = privatePlaces(engine.directory);
  const own = set.workspace;
  const within = own?.status === 'available' && chatWorkspace(own.path, privacy.data) ? own.path : null;
  for (const entry of entriesOf(sourcePaths)) {
    if (entry.id === WORKSPACE || set.entries.some((known) => known.id === entry.id)) continue;
    if (set.entries.length >= MAX_GRANTS) break;
    set.entries.push(grant(entry.id, entry.path, privacy, { within }));
  }
}

// The sources of Start's request.
export function grantRequestSources(engine, run) {
  const request = run.request ?? {};
  grantSources(engine, run, request.sourcePaths);
  const named = request.sources?.entries;
  if (Array.isArray(named)) {
    grantSources(engine, run, named.map((entry) => ({ id: entry?.id, path: entry?.requestedPath ?? entry?.path })));
  }
}

// A granted source as it is now: {descriptor, root, file?} (a file source
// is reached through its folder). Refuses unknown, unavailable and changed
// sources.
export function openSource(engine, run, id) {
  if (typeof id !== 'string' || !id) throw new SourceRefusal('source_required', 'sourceId is required; source_list without it lists the sources.');
  const set = sourceSet(engine, run);
  const descriptor = id === WORKSPACE ? set.workspace : set.entries.find((entry) => entry.id === id);
  if (!descriptor) throw new SourceRefusal('source_not_found', `No source has the id ${JSON.stringify(id)}; source_list lists them.`);
  if (descriptor.status !== 'available') throw new SourceRefusal(descriptor.error.code, descriptor.error.message);
  let info = null;
  if (canonical(descriptor.path) === descriptor.path) {
    try {
      info = fs.statSync(descriptor.path);
    } catch {
      info = null;
    }
  }
  if (!info || info.dev !== descriptor.dev || info.ino !== descriptor.ino) {
    throw new SourceRefusal('source_changed', 'The source was moved or replaced since it was named; ask the user again.');
  }
  if (descriptor.kind === 'file') return { descriptor, root: path.dirname(descriptor.path), file: path.basename(descriptor.path) };
  return { descriptor, root: descriptor.path };
}

// A descriptor as the model sees it (without device and inode).
export function shownSource({ dev, ino, ...shown }) {
  return shown;
}
