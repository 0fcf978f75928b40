// The run's background jobs as the interface's processes dialog asks for
// them: Jobs, JobOutput, CancelJob and IncreaseJobQuota go to the host's
// native kinds of the same names with the run's scope, id and project
// folder. The host's answer is the command's answer; its job_* codes pass
// through unchanged.
import { projectRoot } from './routing.mjs';

function relay(engine, { scope, runId }, kind, fields = {}) {
  // A run of another account or workspace is not this caller's to see.
  const run = engine.scopedRun(runId, scope);
  const payload = { scope: run.scope, runId: run.id, ...fields };
  const root = projectRoot(run.request);
  if (root !== undefined) payload.root = root;
  return engine.native(kind, payload);
}

function jobArgs({ jobId, offset, limit }) {
  const args = { job_id: jobId };
  if (offset !== undefined) args.offset = offset;
  if (limit !== undefined) args.limit = limit;
  return args;
}

export const JOB_COMMANDS = {
  Jobs: (engine, payload) => relay(engine, payload, 'Jobs'),
  JobOutput: (engine, payload) => relay(engine, payload, 'JobOutput', { jobId: payload.jobId, args: jobArgs(payload) }),
  CancelJob: (engine, payload) => relay(engine, payload, 'CancelJob', { jobId: payload.jobId, args: { job_id: payload.jobId } }),
  IncreaseJobQuota: (engine, payload) => relay(engine, payload, 'IncreaseJobQuota'),
};
