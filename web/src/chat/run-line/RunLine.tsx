// The line under a run: how the run stands (an action of unknown outcome
// with its check, a pause on its way, the shared daily limit, a reached
// task limit with its continuation, a pause with its reason), the run's
// cost, the result storage and background process dialogs, and the
// collapsible details of the run's execution record.
import { useState, type ReactNode } from "react";
import { BudgetDialog } from "../budget";
import type { ExecutionBudget } from "../execution-budget";
import { ENGINE_ERROR_TEXTS, engineErrorCode } from "../kernel/errors";
import type { RunAction } from "./actions";
import { raisedBudget } from "./budget";
import { costLine, detailsOf, effectOutcomeOf, executionOf, type EffectOutcome } from "./figures";
import { JobsDialog } from "./JobsDialog";
import { isBackground, lineState, lineText, type RunRecord } from "./line";
import { StorageDialog } from "./StorageDialog";
import { DETAIL_TEXTS, LINE_TEXTS } from "./texts";
import "./english";
import "./run-line.css";
import { errorSentence } from "../../frame/errors/shown";

export interface RunLineProps {
  run: RunRecord;
  // The reply streams: the record may still be the one before, so only a
  // pause on its way is told.
  streaming?: boolean;
  // The budget the run works with, and whether its model is GigaChat's.
  budget: ExecutionBudget;
  gigachat: boolean;
  action: RunAction;
  // Continues a run paused at its limits with `budget`; rejects when the
  // engine did not take it.
  onResume(budget: ExecutionBudget): Promise<void>;
  // The Reziv usage check, drawn at the end of the details when given.
  historyCheck?: ReactNode;
}

const OUTCOME_TEXTS: Record<EffectOutcome, string> = {
  changed: LINE_TEXTS.effectChanged,
  absent: LINE_TEXTS.effectAbsent,
  unknown: LINE_TEXTS.effectUnknown,
};

// A failed check: the engine's own text for a code it knows, else the
// plain failure.
const checkFailure = (error: unknown) => {
  const code = engineErrorCode(error);
  return (code && ENGINE_ERROR_TEXTS[code]) || LINE_TEXTS.checkFailed;
};

export function RunLine({ run, streaming = false, budget, gigachat, action, onResume, historyCheck }: RunLineProps) {
  const [dialog, setDialog] = useState<"storage" | "jobs" | "budget" | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; alert: boolean } | null>(null);
  const recorded = lineState(run);
  const state = streaming && recorded?.kind !== "stopping" ? null : recorded;
  const execution = executionOf(run.execution);
  const cost = costLine(execution);

  const check = async (operationId: string) => {
    setBusy(true);
    setNote(null);
    try {
      setNote({ text: OUTCOME_TEXTS[effectOutcomeOf(await action("ReconcileEffect", { operationId }))], alert: false });
    } catch (error) {
      setNote({ text: checkFailure(error), alert: true });
    } finally {
      setBusy(false);
    }
  };

  // "Продолжить" gives each reached limit as much again; a limit that
  // cannot grow that way is left to the dialog.
  const proceed = async () => {
    const raised = state?.kind === "limit" ? raisedBudget(budget, state.limit, gigachat) : null;
    if (!raised) return setDialog("budget");
    setBusy(true);
    setNote(null);
    try {
      await onResume(raised);
    } catch (error) {
      setNote({ text: error instanceof Error && error.message ? errorSentence(error) : LINE_TEXTS.limitOther, alert: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="run-line" role="group" aria-label={LINE_TEXTS.group}>
      {state ? (
        <div className="run-line__state" role="status" data-kind={state.kind}>
          <span>{lineText(state)}</span>
          {state.kind === "unknown" ? (
            <button type="button" disabled={busy} onClick={() => void check(state.operationId)}>
              {LINE_TEXTS.checkResult}
            </button>
          ) : null}
          {state.kind === "limit" && state.paused ? (
            <>
              <button type="button" disabled={busy} onClick={() => void proceed()}>
                {LINE_TEXTS.continue}
              </button>
              <button type="button" disabled={busy} onClick={() => setDialog("budget")}>
                {LINE_TEXTS.changeLimit}
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      {state?.kind === "unknown" ? <p className="run-line__advice">{LINE_TEXTS.checkAdvice}</p> : null}
      {/* The check's answer is not repeated once the run's line tells it. */}
      {note && !(state && lineText(state) === note.text) ? <p role={note.alert ? "alert" : "status"}>{note.text}</p> : null}
      <div className="run-line__bar">
        {cost ? <span className="run-line__cost">{cost}</span> : null}
        <button type="button" className="run-line__link" onClick={() => setDialog("storage")}>
          {LINE_TEXTS.storage}
        </button>
        {isBackground(run) ? (
          <button type="button" className="run-line__link" onClick={() => setDialog("jobs")}>
            {LINE_TEXTS.jobs}
          </button>
        ) : null}
      </div>
      {execution ? (
        <details className="run-line__details">
          <summary>{DETAIL_TEXTS.title}</summary>
          <Details rows={detailsOf(execution, budget, run.state === "running")} />
          {/* The Reziv usage check lives here; it is built and wired on its own. */}
          {historyCheck}
        </details>
      ) : null}
      {dialog === "storage" ? (
        <StorageDialog action={action} runId={String(run.runId)} onClose={() => setDialog(null)} />
      ) : null}
      {dialog === "jobs" ? <JobsDialog action={action} onClose={() => setDialog(null)} /> : null}
      {dialog === "budget" ? (
        <BudgetDialog
          mode="continue"
          budget={budget}
          gigachat={gigachat}
          roubles={budget.spendRub !== undefined}
          reached={state?.kind === "limit" && state.limit ? [state.limit] : []}
          onSave={onResume}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}

function Details({ rows: { rows, notes } }: { rows: ReturnType<typeof detailsOf> }) {
  return (
    <>
      <dl className="run-line__rows">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {notes.map((text) => (
        <p key={text} className="run-line__note">
          {text}
        </p>
      ))}
    </>
  );
}
