// The kernel commands the host forwards. Each answers a result or throws an
// EngineError whose code the host reports as "Kernel: <code>".
import { RunLoop } from './loop.mjs';
import { storeResultPart } from './results.mjs';
import { answerQuestion, openQuestion, supersedeQuestion } from './interaction.mjs';
import { releasable } from './recover.mjs';
import { ACTIVE, EngineError, TERMINAL, newRun, sameScope, setState, snapshot, touch } from './runs.mjs';
import { initialTask } from './task.mjs';
import { applyResumeBudget } from './budget.mjs';
import { noteReceipt, openCheckpoint, readFile, undoFiles, writeFile } from './checkpoint.mjs';
import { grantRequestSources, grantSources } from './grants.mjs';
import { readSource } from './sources.mjs';
import { exploreProject } from './explore.mjs';
import { JOB_COMMANDS } from './job-relay.mjs';
import { RESULT_COMMANDS } from './result-commands.mjs';
import { endInterruptedAttempts, foregroundBegun, foregroundProgress, foregroundReported } from './attempts.mjs';
import { primaryOver } from './quota.mjs';

const REAL = new Set([
  'Start', 'List', 'Snapshot', 'Events', 'History', 'Work', 'Claim', 'Complete', 'Fail',
  'PermitWork', 'BeginAttempt', 'ReportAttempt', 'ReportModel', 'Pause', 'Resume', 'Cancel',
  'Steer', 'Recover', 'BeginAuxiliary', 'StoreToolResultPart', 'Answer', 'ReadFile', 'WriteFile',
  'UndoFiles',
]);

// Tools the engine performs for the interface, and the job relay.
const ENGINE_TOOLS = {
  ReadSource: readSource,
  ExploreProject: exploreProject,
  ResearchWeb: () => {
    throw new EngineError('research_engine_unavailable');
  },
  ...JOB_COMMANDS,
};

const MAX_STEERING = 32;

export class Engine {
  // store: RunStore; native(method, payload) -> Promise of the host's result
  // auxiliaryRefusal: {code, message} refuses every new auxiliary reservation
  // queuedAttempts: so many BeginAttempt calls answer {queued:true} first
  // undoInterruptAfter: an UndoFiles stops after so many files (tests)
  // resultQuota: the first result-storage limits of every scope (tests)
  constructor({ store, native, auxiliaryRefusal = null, queuedAttempts = 0, undoInterruptAfter = null, resultQuota = null }) {
    this.resultQuota = resultQuota;
    this.undoInterruptAfter = Number.isInteger(undoInterruptAfter) ? undoInterruptAfter : Infinity;
    this.queuedAttempts = Number.isInteger(queuedAttempts) && queuedAttempts > 0 ? queuedAttempts : 0;
    this.store = store;
    this.directory = store.directory;
    this.native = native;
    this.auxiliaryRefusal = auxiliaryRefusal;
    this.reservations = new Map();
    this.runs = new Map();
    this.loop = new RunLoop(this);
  }

  save(run) {
    this.store.save(run);
  }

  // Loads the saved runs. A run that was waiting for a host tool when the
  // engine stopped is blocked: the request may have had an effect, and it
  // is never sent again.
  restore() {
    for (const run of this.store.loadAll()) {
      this.runs.set(run.id, run);
      endInterruptedAttempts(run);
      if (run.state !== 'running' && run.state !== 'queued') continue;
      if (run.internal.toolInFlight) {
        setState(run, 'blocked', {
          error: { code: 'outcome_unknown', message: 'A tool request was not answered' },
        });
        run.internal.toolInFlight = null;
        this.save(run);
        continue;
      }
      this.loop.kick(run);
    }
  }

  persistAll() {
    for (const run of this.runs.values()) this.save(run);
  }

  async handle(payload) {
    const command = payload?.command;
    if (Object.hasOwn(ENGINE_TOOLS, command)) return ENGINE_TOOLS[command](this, payload);
    if (Object.hasOwn(RESULT_COMMANDS, command)) return RESULT_COMMANDS[command](this, payload);
    if (!REAL.has(command)) throw new EngineError('unsupported_command');
    return this[`on${command}`](payload);
  }

  run(runId) {
    const run = this.runs.get(runId);
    if (!run) throw new EngineError('not_found');
    return run;
  }

  // A run as a caller of `scope` may reach it: a run of another account
  // or workspace answers not_found, like a run that does not exist. A
  // request without a scope (the host's own, the tests') is not checked.
  scopedRun(runId, scope) {
    const run = this.run(runId);
    if (scope !== undefined && !sameScope(run.scope, scope)) throw new EngineError('not_found');
    return run;
  }

  // A work item as a caller of `scope` may reach it: one of another
  // account's or workspace's run answers work_not_found.
  scopedWork(workId, scope) {
    const found = this.work(workId);
    if (scope !== undefined && !sameScope(found.run.scope, scope)) throw new EngineError('work_not_found');
    return found;
  }

  work(workId) {
    for (const run of this.runs.values()) {
      const item = run.internal.work.find((entry) => entry.id === workId);
      if (item) return { run, item };
    }
    throw new EngineError('work_not_found');
  }

  onStart({ scope, commandId, chatId, request, config }) {
    if (typeof commandId !== 'string' || typeof chatId !== 'string' || !scope)
      throw new EngineError('invalid_request');
    for (const run of this.runs.values()) {
      if (run.commandId === commandId && sameScope(run.scope, scope)) {
        if (run.chatId !== chatId) throw new EngineError('command_conflict');
        return snapshot(run);
      }
    }
    // Without an executor the run is a foreground one: its model steps are
    // work items for the interface.
    const executor = config?.executor;
    if (executor !== undefined && executor !== 'background-v1') throw new EngineError('foreground_unsupported');
    for (const run of this.runs.values()) {
      if (run.chatId === chatId && sameScope(run.scope, scope) && ACTIVE.has(run.state))
        throw new EngineError('active_run_conflict');
    }
    const run = newRun({ scope, chatId, commandId, request, config: config ?? {} });
    // Task phases belong to foreground runs; a background run ignores them.
    if (executor === undefined && config?.task) run.task = initialTask(config);
    openCheckpoint(run);
    grantRequestSources(this, run);
    run.internal.events.push({ sequence: 0, type: 'run_started', at: run.createdAt, data: {} });
    this.runs.set(run.id, run);
    this.save(run);
    const shown = snapshot(run);
    this.loop.kick(run);
    return shown;
  }

  onList({ scope, chatId }) {
    const runs = [...this.runs.values()]
      .filter((run) => sameScope(run.scope, scope) && (chatId === undefined || run.chatId === chatId))
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0))
      .map(snapshot);
    return { runs };
  }

  onSnapshot({ runId }) {
    return snapshot(this.run(runId));
  }

  // The cursor is `afterSequence` (the name the host's gate admits); `after`
  // is read as well for callers that name it so.
  onEvents({ runId, afterSequence, after }) {
    const run = this.run(runId);
    const cursor = afterSequence ?? after;
    const from = Number.isInteger(cursor) ? cursor : -1;
    return {
      events: run.internal.events.filter((event) => event.sequence > from),
      sequence: run.internal.sequence,
    };
  }

  onHistory({ runId, offset, limit }) {
    const run = this.run(runId);
    const start = Number.isInteger(offset) && offset > 0 ? offset : 0;
    const count = Number.isInteger(limit) && limit > 0 ? Math.min(limit, 500) : 100;
    return {
      entries: run.internal.events.slice(start, start + count),
      total: run.internal.events.length,
    };
  }

  onWork({ runId, executorId }) {
    const run = this.run(runId);
    // A run that ended or is blocked hands out nothing.
    if (TERMINAL.has(run.state)) return { work: [] };
    const work = run.internal.work
      .filter((item) => item.status === 'open' && (!item.claimedBy || item.claimedBy === executorId))
      .map(({ status, claimedBy, attempts, lastReport, ...shown }) => shown);
    return { work };
  }

  onClaim({ workId, executorId }) {
    const { run, item } = this.work(workId);
    if (item.status !== 'open' || TERMINAL.has(run.state)) return { claimed: false };
    if (item.needsApproval) throw new EngineError('work_not_permitted');
    if (item.claimedBy && item.claimedBy !== executorId) return { claimed: false };
    item.claimedBy = executorId ?? null;
    touch(run, 'work_claimed', { workId });
    this.save(run);
    return { claimed: true };
  }

  onPermitWork({ workId, allowed, permit }) {
    const { run, item } = this.work(workId);
    if (item.status !== 'open') throw new EngineError('work_not_found');
    if (item.kind === 'job_start' && allowed === true) return this.permitJob(run, item, permit);
    if (allowed === true) {
      item.needsApproval = false;
      touch(run, 'work_permitted', { workId });
      this.save(run);
    } else {
      this.completeItem(run, item, { status: 'failed', error: { code: 'permission_denied' } });
    }
    return { work: { id: item.id, needsApproval: item.needsApproval } };
  }

  // An approved job start: the host's JobStart with the user's permit; the
  // item is done with the host's answer, which PermitWork also answers.
  async permitJob(run, item, permit) {
    item.needsApproval = false;
    item.status = 'done';
    touch(run, 'work_permitted', { workId: item.id });
    this.save(run);
    const payload = { ...item.jobStart, permit: typeof permit === 'string' ? permit : null };
    const receipt = await this.loop.sendJobStart(run, item.operation.id, payload);
    if (this.loop.finishCallsIfDone(run)) this.loop.kick(run);
    return { work: { id: item.id, needsApproval: false }, receipt };
  }

  onComplete({ workId, executorId, result }) {
    const { run, item } = this.work(workId);
    if (item.status !== 'open' || run.state !== 'running') return { withdrawn: true };
    if (item.claimedBy && executorId && item.claimedBy !== executorId)
      throw new EngineError('work_not_claimed');
    if (item.kind === 'model') this.loop.acceptModelResult(run, item, result);
    else this.completeItem(run, item, result ?? null);
    return {};
  }

  completeItem(run, item, receipt) {
    item.status = 'done';
    noteReceipt(run, item, receipt);
    this.loop.settle(run, item.operation.id, receipt);
    if (this.loop.finishCallsIfDone(run)) this.loop.kick(run);
  }

  onReadFile(payload) {
    return readFile(this, payload);
  }

  onWriteFile(payload) {
    return writeFile(this, payload);
  }

  onUndoFiles(payload) {
    const interruptAfter = this.undoInterruptAfter;
    // Only the first UndoFiles of the engine is interrupted.
    this.undoInterruptAfter = Infinity;
    return undoFiles(this, payload, interruptAfter);
  }

  // A part of an open item's result, from the executor that holds it.
  onStoreToolResultPart({ scope, workId, executorId, part }) {
    const { run, item } = this.scopedWork(workId, scope);
    if (item.status !== 'open') throw new EngineError('work_not_found');
    if (item.claimedBy && item.claimedBy !== executorId) throw new EngineError('work_not_claimed');
    return storeResultPart(this.directory, run, item, part);
  }

  onFail({ workId, error }) {
    const { run, item } = this.work(workId);
    if (item.status !== 'open') return { withdrawn: true };
    item.status = 'failed';
    const code = typeof error?.code === 'string' ? error.code : 'work_failed';
    this.loop.fail(run, code, typeof error?.message === 'string' ? error.message : code);
    return {};
  }

  onBeginAttempt({ scope, workId, attemptId, estimatedInputTokens }) {
    const { run, item } = this.scopedWork(workId, scope);
    if (item.status !== 'open') throw new EngineError('work_not_found');
    // A queued attempt is not admitted yet: the executor asks again.
    if (this.queuedAttempts > 0) {
      this.queuedAttempts -= 1;
      return { queued: true };
    }
    // The same attempt begun again (an answer the executor did not get) is
    // admitted once and counted once.
    if ((item.attempts ??= []).some((entry) => entry.id === attemptId)) return { queued: false };
    item.attempts.push({ id: attemptId, report: null });
    if (item.kind === 'model') {
      run.internal.modelRequests = (run.internal.modelRequests ?? 0) + 1;
      foregroundBegun(run, item, { attemptId, estimatedInputTokens });
      touch(run, 'attempt_begun', { workId, attemptId });
    }
    this.save(run);
    return { queued: false };
  }

  // Admission of a request outside the model steps (model lists, probes,
  // history reads). The same reservation id answers what it answered the
  // first time. With a run, an admitted request counts among its requests.
  onBeginAuxiliary({ reservationId, category, httpAllowance, scope, runId }) {
    if (typeof reservationId !== 'string' || reservationId === '' || typeof category !== 'string') {
      throw new EngineError('invalid_request');
    }
    const known = this.reservations.get(reservationId);
    if (known) return known.answer;
    const answer = this.auxiliaryRefusal
      ? { admitted: false, reservationId, code: this.auxiliaryRefusal.code, message: this.auxiliaryRefusal.message ?? '' }
      : { admitted: true, reservationId };
    this.reservations.set(reservationId, { answer, category, httpAllowance, scope });
    const run = typeof runId === 'string' ? this.runs.get(runId) : undefined;
    if (run && answer.admitted) {
      run.internal.auxiliaryRequests = (run.internal.auxiliaryRequests ?? 0) + 1;
      touch(run, 'auxiliary_admitted', { reservationId, category });
      this.save(run);
    }
    return answer;
  }

  onReportAttempt({ scope, workId, attemptId, report }) {
    const { run, item } = this.scopedWork(workId, scope);
    const attempt = (item.attempts ??= []).find((entry) => entry.id === attemptId);
    if (!attempt) throw new EngineError('attempt_not_found');
    attempt.report = report ?? null;
    foregroundReported(run, attemptId, report);
    touch(run, 'attempt_reported', { workId, attemptId });
    this.save(run);
    return { recorded: true };
  }

  onReportModel({ scope, workId, report }) {
    const { run, item } = this.scopedWork(workId, scope);
    item.lastReport = report ?? null;
    foregroundProgress(run, item, report);
    touch(run, 'model_report', { workId });
    this.save(run);
    return { recorded: true };
  }

  onPause({ runId }) {
    const run = this.run(runId);
    if (run.state !== 'running' && run.state !== 'queued') throw new EngineError('run_not_active');
    this.loop.cancelStream(run);
    run.internal.interruptions = (run.internal.interruptions ?? 0) + 1;
    // An open model step is offered afresh, with the run as it then is.
    for (const item of run.internal.work)
      if (item.kind === 'model' && item.status === 'open') item.status = 'withdrawn';
    setState(run, 'paused', { interruption: { id: crypto.randomUUID(), reason: 'paused' } });
    this.save(run);
    return snapshot(run);
  }

  onResume({ runId, interruptionId, executionBudget }) {
    const run = this.run(runId);
    if (run.state !== 'paused') throw new EngineError('run_not_paused');
    if (interruptionId !== undefined && interruptionId !== run.interruption?.id)
      throw new EngineError('conflict');
    if (run.interruption?.reason === 'result_storage' && primaryOver(this, run.scope))
      throw new EngineError('result_quota_exceeded');
    applyResumeBudget(run, executionBudget);
    setState(run, 'running', { interruption: null });
    this.save(run);
    this.loop.kick(run);
    return snapshot(run);
  }

  onCancel({ runId }) {
    const run = this.run(runId);
    if (TERMINAL.has(run.state)) throw new EngineError('terminal_run');
    this.loop.cancelStream(run);
    for (const item of run.internal.work) if (item.status === 'open') item.status = 'withdrawn';
    setState(run, 'cancelled');
    this.save(run);
    return snapshot(run);
  }

  onSteer({ runId, inputId, text }) {
    const run = this.run(runId);
    if (typeof text !== 'string' || !text.length || text.length > 32768 || text.includes('\0'))
      throw new EngineError('invalid_steering');
    const known = run.steering.find((entry) => entry.id === inputId);
    if (known) {
      if (known.text !== text) throw new EngineError('steering_conflict');
      return snapshot(run);
    }
    const question = openQuestion(run);
    if (TERMINAL.has(run.state) && !question) throw new EngineError('run_not_steerable');
    if (run.steering.length >= MAX_STEERING) throw new EngineError('steering_limit');
    run.steering.push({ id: inputId, text, status: 'pending', receivedAt: new Date().toISOString() });
    touch(run, 'steering', { inputId });
    if (question) {
      const { callId, receipt } = supersedeQuestion(run, question);
      this.resumeWith(run, callId, receipt);
    }
    this.save(run);
    return snapshot(run);
  }

  onAnswer({ runId, questionId, answer, sourcePaths }) {
    const run = this.run(runId);
    const { callId, receipt } = answerQuestion(run, { questionId, answer, sourcePaths });
    grantSources(this, run, sourcePaths);
    this.resumeWith(run, callId, receipt);
    return snapshot(run);
  }

  // The call that blocked the run gets its receipt and the loop goes on.
  resumeWith(run, callId, receipt) {
    this.loop.settle(run, callId, receipt);
    this.loop.kick(run);
  }

  // Takes over a run another executor left. Model steps, read-only tools
  // and items still awaiting approval are released; any other claimed item
  // may have had its effect, so the run blocks rather than repeat it.
  onRecover({ runId, executorId }) {
    const run = this.run(runId);
    for (const item of run.internal.work) {
      if (item.status !== 'open' || !item.claimedBy || item.claimedBy === executorId) continue;
      if (releasable(run, item)) {
        item.claimedBy = null;
        continue;
      }
      item.status = 'withdrawn';
      if (TERMINAL.has(run.state)) continue;
      setState(run, 'blocked', {
        error: { code: 'outcome_unknown', message: 'A claimed operation was left without a result' },
        interaction: { kind: 'unknown_effect', operationId: item.operation.id, toolId: item.operation.toolId },
      });
    }
    touch(run, 'recovered', { executorId: executorId ?? null });
    this.save(run);
    if (run.state === 'queued' || run.state === 'running') this.loop.kick(run);
    return snapshot(run);
  }
}
