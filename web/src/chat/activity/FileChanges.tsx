// The files a reply changed, from its run's file checkpoint, with the side
// view of their diffs and the undo of the whole checkpoint.
import { useState } from "react";
import {
  changesHeading, checkpointOf, FILE_TEXTS, FILES_SHOWN, showMore, splitPath, undoInterrupted, undoProgress, undoScope, viewChanges,
  type CheckpointFile, type FileCheckpoint,
} from "./files";
import "../dialog.css";
import "./activity.css";

export interface FileChangesProps {
  checkpoint: FileCheckpoint;
  // Asks the engine to undo the checkpoint; answers the run (or {run}).
  onUndo(): Promise<unknown>;
}

// The checkpoint a successful undo answers with, when it carries one.
function answeredCheckpoint(answer: unknown): FileCheckpoint | null {
  const a = (answer ?? {}) as { fileCheckpoint?: unknown; run?: { fileCheckpoint?: unknown; agentRun?: { fileCheckpoint?: unknown } } };
  return checkpointOf(a.fileCheckpoint) ?? checkpointOf(a.run?.fileCheckpoint) ?? checkpointOf(a.run?.agentRun?.fileCheckpoint);
}

function FileEntry({ file }: { file: CheckpointFile }) {
  const { name, folder } = splitPath(file.path);
  return (
    <li className="file-changes__file">
      <details>
        <summary>
          <span className="file-changes__name" data-no-translate="">
            {name}
          </span>
          {folder ? (
            <span className="file-changes__folder" data-no-translate="">
              {folder}
            </span>
          ) : null}
          {file.isNew ? <span className="file-changes__new">{FILE_TEXTS.isNew}</span> : null}
          <span className="file-changes__added">+{file.added}</span>
          <span className="file-changes__removed">−{file.removed}</span>
        </summary>
        {file.diff ? <pre className="file-changes__diff">{file.diff}</pre> : <p>{FILE_TEXTS.noPreview}</p>}
      </details>
    </li>
  );
}

export interface UndoDialogProps {
  checkpoint: FileCheckpoint;
  busy: boolean;
  error: string | null;
  onConfirm(): void;
  onBack(): void;
}

export function UndoDialog({ checkpoint, busy, error, onConfirm, onBack }: UndoDialogProps) {
  const undo = checkpoint.undo;
  const conflicts = undo?.conflicts ?? [];
  const undoable = checkpoint.files.filter((file) => file.undoable).length;
  return (
    <div className="chat-dialog-backdrop undo-backdrop">
      <div className="chat-dialog chat-dialog--narrow undo-dialog" role="dialog" aria-modal="true" aria-label={FILE_TEXTS.confirm}>
        <p className="undo-dialog__ask">{FILE_TEXTS.ask}</p>
        <p className="undo-dialog__scope">{undoScope(undoable)}</p>
        {undo && (busy || undo.restored > 0 || conflicts.length > 0) ? (
          <p className="undo-dialog__progress" role="status">
            {undoProgress(undo.restored, undo.total)}
          </p>
        ) : null}
        {conflicts.length > 0 ? (
          <div className="undo-dialog__conflict" role="alert">
            <p>{FILE_TEXTS.conflict}</p>
            <ul>
              {conflicts.map((path) => (
                <li key={path}>
                  <code>{path}</code>
                </li>
              ))}
            </ul>
          </div>
        ) : null}
        {error ? (
          <p className="undo-dialog__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="undo-dialog__actions">
          <button type="button" onClick={onBack} disabled={busy}>
            {FILE_TEXTS.back}
          </button>
          <button type="button" onClick={onConfirm} disabled={busy}>
            {busy ? FILE_TEXTS.confirming : FILE_TEXTS.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export function FileChanges({ checkpoint: given, onUndo }: FileChangesProps) {
  const [answered, setAnswered] = useState<FileCheckpoint | null>(null);
  // The further along of the two: what the undo answered, or what the run
  // now says (its snapshots move on while the undo runs).
  const restored = (c: FileCheckpoint) => (c.state === "undone" ? Infinity : (c.undo?.restored ?? 0));
  const current = answered && answered.id === given.id && restored(answered) >= restored(given) ? answered : given;
  const [expanded, setExpanded] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const files = current.files;
  if (files.length === 0) return null;
  const shown = expanded ? files : files.slice(0, FILES_SHOWN);

  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      const next = answeredCheckpoint(await onUndo());
      if (next) setAnswered(next);
      if (next?.state === "undone") setAsking(false);
    } catch {
      setError(FILE_TEXTS.failed);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="file-changes" data-state={current.state}>
      <h3 className="file-changes__heading">{changesHeading(files.length)}</h3>
      <ul className="file-changes__list">
        {shown.map((file) => (
          <FileEntry key={file.path} file={file} />
        ))}
      </ul>
      {files.length > FILES_SHOWN ? (
        <button type="button" onClick={() => setExpanded(!expanded)}>
          {expanded ? FILE_TEXTS.collapse : showMore(files.length - FILES_SHOWN)}
        </button>
      ) : null}
      <div className="file-changes__actions">
        <button type="button" onClick={() => setReviewing(true)}>
          {FILE_TEXTS.review}
        </button>
        {current.state === "undone" ? (
          <span className="file-changes__undone" role="status">
            {FILE_TEXTS.undone}
          </span>
        ) : current.state === "blocked" ? (
          <span className="file-changes__blocked">{FILE_TEXTS.blocked}</span>
        ) : (
          <button type="button" onClick={() => setAsking(true)}>
            {undoInterrupted(current) || (current.undo?.conflicts.length ?? 0) > 0 ? FILE_TEXTS.resume : FILE_TEXTS.undo}
          </button>
        )}
      </div>
      {current.state === "blocked" ? (
        <details className="file-changes__copies">
          <summary>{FILE_TEXTS.copies}</summary>
          <ul>
            {files
              .filter((file) => file.undoable)
              .map((file) => (
                <li key={file.path}>
                  <code>{file.projectPath || file.path}</code>
                </li>
              ))}
          </ul>
        </details>
      ) : null}
      {reviewing ? (
        <aside className="file-changes__review" aria-label={FILE_TEXTS.reviewTitle}>
          <h4>{FILE_TEXTS.reviewTitle}</h4>
          {files.map((file) => (
            <details key={file.path}>
              <summary>{viewChanges(file.path)}</summary>
              {file.diff ? <pre className="file-changes__diff">{file.diff}</pre> : <p>{FILE_TEXTS.noPreview}</p>}
            </details>
          ))}
          <button type="button" onClick={() => setReviewing(false)}>
            {FILE_TEXTS.closeReview}
          </button>
        </aside>
      ) : null}
      {asking && current.state !== "undone" ? (
        <UndoDialog checkpoint={current} busy={busy} error={error} onConfirm={confirm} onBack={() => setAsking(false)} />
      ) : null}
    </section>
  );
}
