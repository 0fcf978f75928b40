// "Хранение результатов": the figures of the result store (primary and
// archive, used and limit in MiB and blocks, the reserve), archiving the
// finished results, doubling the quota, and pinning this run's results.
// Each action is followed by the figures as they stand after it.
import { useEffect, useState } from "react";
import { engineErrorCode, engineErrorText } from "../kernel/errors";
import type { RunAction } from "./actions";
import { groupDigits, mebibytes, pinnedRuns, poolText, storageOf, type StorageFigures } from "./figures";
import { STORAGE_TEXTS } from "./texts";
import "../dialog.css";
import "./english";
import "./run-line.css";
import { RunLineDialog } from "./RunLineDialog";

export interface StorageDialogProps {
  action: RunAction;
  // The run whose results the pin buttons act on; the store's answer tells
  // whether they are pinned.
  runId: string;
  onClose(): void;
}

// Refusals of the store that the engine's texts do not cover.
const REFUSALS: Record<string, string> = {
  result_quota_maximum: STORAGE_TEXTS.quotaMaximum,
  result_quota_exceeded: STORAGE_TEXTS.quotaExceeded,
};

const refusalText = (error: unknown) => {
  const code = engineErrorCode(error);
  return (code && Object.hasOwn(REFUSALS, code) && REFUSALS[code]) || engineErrorText(error);
};

export function StorageDialog({ action, runId, onClose }: StorageDialogProps) {
  const [figures, setFigures] = useState<StorageFigures | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const [pinned, setPinned] = useState<boolean | null>(null);

  // Runs one action, then shows the figures its answer carries or reads
  // them anew.
  const run = async (step: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await step();
      const carried = storageOf(answer);
      const view = carried ? answer : await action("ResultStorage");
      const shown = carried ?? storageOf(view);
      if (!shown) throw new Error(STORAGE_TEXTS.failed);
      setFigures(shown);
      const pins = pinnedRuns(view);
      if (pins) setPinned(pins.includes(runId));
    } catch (e) {
      setError(refusalText(e));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void run(async () => null);
  }, []);

  const pin = (value: boolean) =>
    run(async () => {
      const answer = await action("PinResults", { pinned: value });
      const told = (answer as { pinned?: unknown } | null)?.pinned;
      setPinned(typeof told === "boolean" ? told : value);
      return null;
    });

  return (
    <RunLineDialog title={STORAGE_TEXTS.title} className="run-line-storage" closeText={STORAGE_TEXTS.close} onClose={onClose}>
      {figures ? (
        <dl className="run-line-dialog__figures">
          {figures.primary ? (
            <div>
              <dt>{STORAGE_TEXTS.primary}</dt>
              <dd>{poolText(figures.primary)}</dd>
            </div>
          ) : null}
          {figures.archive ? (
            <div>
              <dt>{STORAGE_TEXTS.archive}</dt>
              <dd>{poolText(figures.archive)}</dd>
            </div>
          ) : null}
          {figures.reservedBytes !== null ? (
            <div>
              <dt>{STORAGE_TEXTS.reserved}</dt>
              <dd>{groupDigits(mebibytes(figures.reservedBytes))} MiB</dd>
            </div>
          ) : null}
        </dl>
      ) : busy ? (
        <p>{STORAGE_TEXTS.loading}</p>
      ) : null}
      <p className="run-line-dialog__note">{STORAGE_TEXTS.note}</p>
      {error ? <p role="alert">{error}</p> : null}
      <div className="run-line-dialog__actions">
        <button type="button" disabled={busy} onClick={() => void run(() => action("ArchiveResults"))}>
          {STORAGE_TEXTS.archiveDone}
        </button>
        <button type="button" disabled={busy} onClick={() => void run(() => action("IncreaseResultQuota"))}>
          {STORAGE_TEXTS.doubleQuota}
        </button>
        <button type="button" disabled={busy || pinned === true} onClick={() => void pin(true)}>
          {STORAGE_TEXTS.pin}
        </button>
        <button type="button" disabled={busy || pinned === false} onClick={() => void pin(false)}>
          {STORAGE_TEXTS.unpin}
        </button>
      </div>
      <p className="run-line-dialog__note">{STORAGE_TEXTS.archiveNote}</p>
    </RunLineDialog>
  );
}
