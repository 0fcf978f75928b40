// A write that waits for the user's approval must be able to apply once it
// is approved. A full replace of an existing file needs the run's verified
// version of that file, which only a whole read records; when the run has
// none, the engine reads the file itself before it asks (the user approves
// the change against the file as it is now, which the preview shows). A
// file that cannot be read whole as text is refused at once, so no approval
// is asked for a write that could not apply.
import { projectRoot } from './routing.mjs';
import { locate, readExisting, realRoot } from './confined.mjs';
import { noteRead } from './checkpoint.mjs';
import { needsVerifiedVersion, relativePath, versionAccepted, writeMode } from './writes.mjs';

// The words the project tools answer for a full replace without a
// verified version.
export const NO_VERIFIED_VERSION_TEXT =
  'Нет проверенной версии файла для этого чата. Прочитай файл через project_read_file перед полной заменой.';

// Whether the file exists, or undefined when the write's own checks will
// refuse the path (outside the project, a link, a missing project folder).
// A cap of 0 makes the confined read answer "too large" for any file with
// content, so its checks run without reading the file a second time.
function fileExists(root, relative) {
  try {
    const real = realRoot(root);
    return readExisting(real, locate(real, relative), 0) !== null;
  } catch {
    return undefined;
  }
}

// For a project_write_file call of a durable run about to be offered for
// approval: null when it may be offered (the verified version it needs is
// held, read now, or not needed), else the receipt that refuses it.
export async function readBeforeApproval(engine, run, toolName, args) {
  const root = projectRoot(run.request);
  if (!run.fileCheckpoint || toolName !== 'project_write_file' || root === undefined) return null;
  let relative;
  try {
    relative = relativePath(root, args);
  } catch {
    return null;
  }
  const write = writeMode(args);
  const exists = fileExists(root, relative);
  if (exists === undefined || !needsVerifiedVersion(write, exists)) return null;
  if (versionAccepted(write.given, run.internal.fileVersions[relative])) return null;
  let result = null;
  try {
    result = await engine.native('ProjectRead', { root, args: { path: relative } });
  } catch {
    // Unreadable (gone meanwhile, no access): no version is recorded.
  }
  noteRead(run, relative, result, false);
  engine.save(run);
  if (versionAccepted(write.given, run.internal.fileVersions[relative])) return null;
  return { status: 'failed', error: { code: 'no_verified_version', message: NO_VERIFIED_VERSION_TEXT } };
}
