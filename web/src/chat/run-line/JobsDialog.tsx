// "Фоновые процессы" of a background run: each job's command and state,
// the address of a ready server, its output read page by page, stopping a
// job that is starting or running, and the history quota of the jobs.
import { useEffect, useState } from "react";
import { engineErrorText } from "../kernel/errors";
import type { RunAction } from "./actions";
import { groupDigits, jobOf, jobsOf, outputPageOf, type JobQuota, type JobView } from "./figures";
import { JOB_TEXTS } from "./texts";
import "../dialog.css";
import "./english";
import "./run-line.css";
import { RunLineDialog } from "./RunLineDialog";

export interface JobsDialogProps {
  action: RunAction;
  onClose(): void;
}

interface Output {
  text: string;
  // The offset to read on from; null once the output is read to its end.
  more: number | null;
}

function JobItem({ job, action, onChanged }: { job: JobView; action: RunAction; onChanged(job: JobView | null): void }) {
  const [output, setOutput] = useState<Output | null>(null);
  const [stopped, setStopped] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const act = async (step: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await step();
    } catch (e) {
      setError(engineErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  // Reads the page from `offset`; a later page joins the text read so far.
  const read = (offset: number) =>
    act(async () => {
      const page = outputPageOf(await action("JobOutput", { jobId: job.jobId, offset }));
      if (!page) throw new Error(JOB_TEXTS.failed);
      setOutput((before) => ({ text: (offset > 0 && before ? before.text : "") + page.text, more: page.more }));
    });

  const stop = () =>
    act(async () => {
      const answer = await action("CancelJob", { jobId: job.jobId });
      setStopped(true);
      onChanged(jobOf(answer));
    });

  return (
    <li className="run-line-jobs__job" data-job-id={job.jobId} data-state={job.state}>
      <code className="run-line-jobs__command">{job.command}</code>
      <span className="run-line-jobs__state">{job.label}</span>
      {job.readyUrl ? (
        <p>
          {JOB_TEXTS.readyAt} {job.readyUrl}
        </p>
      ) : null}
      {stopped ? <p role="status">{JOB_TEXTS.stopped}</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      <div className="run-line-dialog__actions">
        <button type="button" disabled={busy} onClick={() => void read(0)}>
          {JOB_TEXTS.readOutput}
        </button>
        {job.active ? (
          <button type="button" disabled={busy} onClick={() => void stop()}>
            {JOB_TEXTS.stop}
          </button>
        ) : null}
      </div>
      {output ? (
        output.text === "" && output.more === null ? (
          <p>{JOB_TEXTS.noOutput}</p>
        ) : (
          <pre className="run-line-jobs__output">{output.text}</pre>
        )
      ) : null}
      {output?.more != null ? (
        <button type="button" disabled={busy} onClick={() => void read(output.more!)}>
          {JOB_TEXTS.readMore}
        </button>
      ) : null}
    </li>
  );
}

export function JobsDialog({ action, onClose }: JobsDialogProps) {
  const [jobs, setJobs] = useState<JobView[] | null>(null);
  const [quota, setQuota] = useState<JobQuota | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = async (command: "Jobs" | "IncreaseJobQuota") => {
    setBusy(true);
    setError(null);
    try {
      const list = jobsOf(await action(command));
      if (!list) throw new Error(JOB_TEXTS.failed);
      setJobs(list.jobs);
      setQuota(list.quota);
    } catch (e) {
      setError(engineErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void load("Jobs");
  }, []);

  // A stopped job shows the state its answer carries.
  const changed = (next: JobView | null) => {
    if (next) setJobs((list) => list?.map((job) => (job.jobId === next.jobId ? next : job)) ?? null);
  };

  return (
    <RunLineDialog title={JOB_TEXTS.title} className="run-line-jobs" closeText={JOB_TEXTS.close} onClose={onClose}>
      {jobs === null && busy ? <p>{JOB_TEXTS.loading}</p> : null}
      {jobs && jobs.length === 0 ? <p>{JOB_TEXTS.none}</p> : null}
      {jobs && jobs.length > 0 ? (
        <ul className="run-line-jobs__list">
          {jobs.map((job) => (
            <JobItem key={job.jobId} job={job} action={action} onChanged={changed} />
          ))}
        </ul>
      ) : null}
      {error ? <p role="alert">{error}</p> : null}
      {quota ? (
        <p className="run-line-jobs__quota">
          {JOB_TEXTS.history}: {groupDigits(quota.records)} / {groupDigits(quota.limit)}
        </p>
      ) : null}
      <div className="run-line-dialog__actions">
        <button type="button" disabled={busy} onClick={() => void load("Jobs")}>
          {JOB_TEXTS.refresh}
        </button>
        {quota ? (
          <button type="button" disabled={busy || quota.limit >= quota.maximum} onClick={() => void load("IncreaseJobQuota")}>
            {JOB_TEXTS.doubleHistory}
          </button>
        ) : null}
      </div>
      <p className="run-line-dialog__note">{JOB_TEXTS.note}</p>
    </RunLineDialog>
  );
}
