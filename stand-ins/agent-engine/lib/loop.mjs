// Drives a run: model steps through the host's ModelOpen and ModelRead (a
// background run) or out as model work items (a foreground run), tool calls
// to the host ("Tool") or out as work items, until the model answers without
// tool calls or the step budget runs out.
import { completionsUrl, findRoute, projectRoot, routeKind, toolText, hostReceipt } from './routing.mjs';
import { MessageAssembler, SseDecoder } from './sse.mjs';
import { OutputDeltas } from './deltas.mjs';
import { EngineError, newId, setState, touch } from './runs.mjs';
import { applyContext, isForeground, maxSteps, messageFromResult, modelItem, phaseOf } from './steps.mjs';
import { acceptContract, acceptReview, awaitReview } from './task.mjs';
import { pauseOnBudget } from './budget.mjs';
import { askQuestion, PLAN_TOOL, QUESTION_TOOL, updatePlan } from './interaction.mjs';
import { resumeExplorations } from './explore.mjs';
import { ENGINE_TOOLS, JOURNAL_TOOLS, MAX_PAGE_LENGTH, performEngineTool, previewText } from './journal.mjs';
import { storeOutput } from './results.mjs';
import { pauseOnStorage } from './quota.mjs';
import { assignCallIds } from './call-ids.mjs';
import { readBeforeApproval } from './approval-read.mjs';
import { attemptEnded, attemptEvent, attemptOpened, attemptStarted, modelStateChanged } from './attempts.mjs';

// How a model call fails when the output limit cut the generation, with the
// words the chat shows for it.
export const GENERATION_LIMIT = 'generation_limit';
export const GENERATION_LIMIT_MESSAGE = 'Ответ модели упёрся в лимит длины ответа.';

export class RunLoop {
  // engine: {save(run), native(method, payload)}
  constructor(engine) {
    this.engine = engine;
    this.driving = new Set();
    // The partial output of each run's streaming model step, by run id.
    this.outputs = new Map();
  }

  // Starts (or continues) the run unless it is already being driven. A run
  // paused while a step was under way and resumed before that step's answer
  // came back goes on with that answer when it is one; when the step failed
  // instead (the host cancelled it at the pause, say), the failure belongs
  // to the interrupted attempt: the resumed run is driven again and asks
  // afresh rather than failing.
  kick(run) {
    if (this.driving.has(run.id)) {
      (this.again ??= new Set()).add(run.id);
      return;
    }
    this.driving.add(run.id);
    const interruptions = run.internal.interruptions ?? 0;
    this.drive(run)
      .catch((error) => {
        if (run.state !== 'running') return;
        if ((run.internal.interruptions ?? 0) !== interruptions) {
          (this.again ??= new Set()).add(run.id);
          return;
        }
        this.fail(run, error.code ?? 'engine_error', error.message);
      })
      .finally(() => {
        this.driving.delete(run.id);
        if (this.again?.delete(run.id) && run.state === 'running') this.kick(run);
      });
  }

  fail(run, code, message = code) {
    setState(run, 'failed', { error: { code, message } });
    this.engine.save(run);
  }

  async drive(run) {
    if (run.state === 'queued') {
      setState(run, 'running');
      this.engine.save(run);
    }
    while (run.state === 'running') {
      const queue = (run.internal.callQueue ??= []);
      if (queue.length) {
        await this.toolCall(run, queue.shift());
        continue;
      }
      if (run.pendingCalls.length) {
        if (this.finishCallsIfDone(run)) continue;
        resumeExplorations(this.engine, run);
        return;
      }
      if (run.internal.work.some((item) => item.status === 'open')) return;
      this.applySteering(run);
      if (phaseOf(run) === 'work' && run.stepCount >= maxSteps(run)) {
        setState(run, 'budget_exhausted', {
          error: { code: 'budget_exhausted', message: 'Step budget exhausted' },
        });
        this.engine.save(run);
        return;
      }
      if (pauseOnBudget(run) || pauseOnStorage(this.engine, run)) {
        this.engine.save(run);
        return;
      }
      if (isForeground(run)) {
        this.offerModelStep(run);
        return;
      }
      const step = await this.modelStep(run);
      if (!step || run.state !== 'running') return;
      if (step.cut) {
        this.endCut(run, step.message, step.extra);
        return;
      }
      this.takeMessage(run, step.message, step.extra);
    }
  }

  // A foreground run's next model step goes out as a work item.
  offerModelStep(run) {
    const item = modelItem(run);
    run.internal.work.push(item);
    touch(run, 'work_offered', { workId: item.id, phase: item.run.phase });
    this.engine.save(run);
  }

  // The executor's result of a model item. A result the engine cannot use
  // is refused and the item stays open.
  acceptModelResult(run, item, result) {
    const { message, extra } = messageFromResult(result);
    const phase = item.run.phase;
    if (phase === 'contract') acceptContract(run, message.content);
    else if (phase === 'review') acceptReview(run, message.content);
    item.status = 'done';
    if (phase === 'work') {
      applyContext(run, result.context);
      this.takeMessage(run, message, extra);
    }
    this.engine.save(run);
    this.kick(run);
  }

  // One finished model step: a turn of the journal. Its tool calls are
  // routed one by one; a reply without calls is the final answer.
  takeMessage(run, message, extra = {}) {
    assignCallIds(run, message.tool_calls ?? []);
    run.stepCount += 1;
    run.internal.messages.push(message);
    if (turnTaken(run.turns[run.turnIndex])) openTurn(run);
    run.turns[run.turnIndex].steps.push({
      kind: 'model',
      content: message.content,
      toolCalls: (message.tool_calls ?? []).map((call) => ({
        id: call.id,
        name: call.function.name,
        arguments: call.function.arguments,
      })),
      ...extra,
    });
    touch(run, 'model_step', { step: run.stepCount });
    if (!message.tool_calls?.length) {
      if (run.task?.phase === 'work' && isForeground(run)) awaitReview(run, message.content);
      else setState(run, 'completed', { result: { text: message.content } });
      this.engine.save(run);
      return;
    }
    run.pendingCalls = message.tool_calls.map((call) => ({
      id: call.id,
      name: call.function.name,
      status: 'pending',
    }));
    run.internal.callQueue = [...message.tool_calls];
    this.engine.save(run);
  }

  // A step the model's output limit cut: what arrived joins the journal as
  // the step's text, so the reply keeps it; tool calls it may have begun
  // are never run; the run fails as the model call does for such a cut, so
  // the chat can offer to ask again with a higher limit.
  endCut(run, message, extra) {
    run.stepCount += 1;
    if (turnTaken(run.turns[run.turnIndex])) openTurn(run);
    run.turns[run.turnIndex].steps.push({ kind: 'model', content: message.content, toolCalls: [], ...extra, finishReason: 'length' });
    touch(run, 'model_step', { step: run.stepCount });
    this.fail(run, GENERATION_LIMIT, GENERATION_LIMIT_MESSAGE);
  }

  // Pending steering joins the conversation as the first steps of the turn
  // the next model step opens.
  applySteering(run) {
    let changed = false;
    for (const input of run.steering) {
      if (input.status !== 'pending') continue;
      if (turnTaken(run.turns[run.turnIndex])) openTurn(run);
      run.internal.messages.push({ role: 'user', content: input.text });
      input.status = 'applied';
      input.turnIndex = run.turnIndex;
      run.turns[run.turnIndex].steps.push({ kind: 'steering', inputId: input.id, text: input.text });
      changed = true;
    }
    if (changed) touch(run, 'steering_applied');
  }

  async modelStep(run) {
    const binding = run.request?.binding ?? {};
    const streamId = `${run.id}:${run.stepCount + 1}:${newId()}`;
    run.internal.modelRequests = (run.internal.modelRequests ?? 0) + 1;
    run.internal.activeStream = streamId;
    const opens = run.turns[run.turnIndex].steps.some((step) => step.kind !== 'steering');
    const record = attemptStarted(run, {
      attemptId: streamId, origin: 'engine', turnIndex: opens ? run.turnIndex + 1 : run.turnIndex, phase: 'work', format: 'openai-chat',
    });
    modelStateChanged(this.engine, run);
    const output = new OutputDeltas(run, { id: streamId, step: run.stepCount + 1 });
    this.outputs.set(run.id, output);
    const body = {
      model: binding.model ?? 'model',
      messages: run.internal.messages,
      stream: true,
    };
    // The run's output limit, when its binding sets one.
    if (Number.isSafeInteger(binding.max_tokens) && binding.max_tokens > 0) body.max_tokens = binding.max_tokens;
    const tools = run.request?.tools;
    if (Array.isArray(tools) && tools.length) body.tools = tools;
    try {
      const opened = await this.engine.native('ModelOpen', {
        id: streamId,
        binding: {
          provider: binding.provider,
          baseUrl: binding.baseUrl,
          modelSourceUrl: binding.modelSourceUrl,
        },
        url: completionsUrl(binding.baseUrl ?? ''),
        modelSourceUrl: binding.modelSourceUrl,
        body: JSON.stringify(body),
        headers: { 'x-zendrik-run-id': run.id },
      });
      const decoder = new SseDecoder();
      const assembler = new MessageAssembler();
      // Deltas of a run that stopped meanwhile are not its output any more.
      const onDelta = (channel, text) => {
        if (run.state === 'running') output.push(channel, text);
      };
      const ok = opened.status >= 200 && opened.status < 300;
      attemptOpened(record, opened.headers);
      let errorBody = '';
      for (;;) {
        if (run.state !== 'running') {
          attemptEnded(record, { status: 'cancelled' });
          return null;
        }
        const chunk = await this.engine.native('ModelRead', { id: streamId });
        if (chunk.done) break;
        const bytes = Buffer.from(chunk.data ?? '', 'base64');
        if (!ok) {
          errorBody += bytes.toString('utf8');
          continue;
        }
        for (const data of decoder.push(bytes)) {
          if (attemptEvent(record, data)) modelStateChanged(this.engine, run);
          assembler.add(data, onDelta);
        }
      }
      if (!ok) {
        attemptEnded(record, { status: 'failed', errorCode: `provider_status_${opened.status}`, providerError: errorBody });
        this.fail(run, `provider_status_${opened.status}`, errorBody.slice(0, 1024));
        return null;
      }
      for (const data of decoder.finish()) {
        attemptEvent(record, data);
        assembler.add(data, onDelta);
      }
      const cut = assembler.finishReason === 'length';
      attemptEnded(record, cut ? { status: 'failed', errorCode: GENERATION_LIMIT } : { status: 'completed' });
      // The reasoning stays on the step; it is not sent back to the model.
      return { message: assembler.message(), extra: assembler.reasoning ? { reasoning: assembler.reasoning } : {}, cut };
    } catch (error) {
      attemptEnded(record, { status: 'failed', errorCode: error?.code ?? 'model_error' });
      throw error;
    } finally {
      output.close();
      if (this.outputs.get(run.id) === output) this.outputs.delete(run.id);
      run.internal.activeStream = null;
    }
  }

  async toolCall(run, call) {
    const name = call.function.name;
    if (name === QUESTION_TOOL || name === PLAN_TOOL) {
      this.engineTool(run, call);
      return;
    }
    if (ENGINE_TOOLS.has(name)) {
      await this.journalTool(run, call);
      return;
    }
    const route = findRoute(run.request, call.function.name);
    const kind = routeKind(route);
    if (kind === 'deny') {
      this.settle(run, call.id, { status: 'failed', error: { code: 'tool_denied' } });
      return;
    }
    let args = {};
    try {
      args = call.function.arguments ? JSON.parse(call.function.arguments) : {};
    } catch {
      this.settle(run, call.id, { status: 'failed', error: { code: 'invalid_arguments' } });
      return;
    }
    if (isJobStart(route)) {
      await this.jobStart(run, call, route, args);
      return;
    }
    if (kind === 'work') {
      const needsApproval = route?.permission === 'ask';
      if (needsApproval) {
        const refusal = await this.readBeforeApproval(run, call, route, args);
        if (refusal) {
          this.settle(run, call.id, refusal);
          return;
        }
      }
      run.internal.work.push({
        id: newId(),
        kind: 'tool',
        runId: run.id,
        operation: { id: call.id, toolId: call.function.name, arguments: args },
        needsApproval,
        status: 'open',
        claimedBy: null,
      });
      touch(run, 'work_offered', { callId: call.id });
      this.engine.save(run);
      return;
    }
    // A tool request the host may perform: recorded before it is sent, so
    // a restart never sends it again.
    run.internal.toolInFlight = { callId: call.id };
    this.engine.save(run);
    const payload = {
      route: {
        serverId: route.serverId,
        name: route.name,
        connectionBinding: route.connectionBinding ?? null,
      },
      args,
      scope: run.scope,
      chatId: run.chatId,
      runId: run.id,
      operationId: call.id,
    };
    const root = projectRoot(run.request);
    if (root !== undefined) payload.root = root;
    const result = await this.engine.native('Tool', payload);
    run.internal.toolInFlight = null;
    this.settle(run, call.id, hostReceipt(result));
  }

  // A write about to ask for approval reads its file first when it needs
  // the run's verified version (approval-read.mjs). The read only reads:
  // the call stays queued meanwhile, so an engine that stops reads again.
  async readBeforeApproval(run, call, route, args) {
    const queue = run.internal.callQueue;
    queue.unshift(call);
    try {
      return await readBeforeApproval(this.engine, run, route?.name ?? call.function.name, args);
    } finally {
      run.internal.callQueue = queue.filter((entry) => entry !== call);
    }
  }

  // The question and plan tools, answered by the engine itself.
  engineTool(run, call) {
    let args;
    try {
      args = call.function.arguments ? JSON.parse(call.function.arguments) : {};
    } catch {
      args = null;
    }
    if (call.function.name === PLAN_TOOL) {
      this.settle(run, call.id, updatePlan(run, args));
      return;
    }
    if (askQuestion(run, call.id, args)) this.engine.save(run);
    else this.settle(run, call.id, { status: 'failed', error: { code: 'invalid_arguments', message: 'question text is required' } });
  }

  // Journal pages, the journal search and the wait: performed here, never
  // handed to an executor.
  async journalTool(run, call) {
    let args;
    try {
      args = call.function.arguments ? JSON.parse(call.function.arguments) : {};
    } catch {
      args = null;
    }
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // These calls only read or wait: the call stays queued until it is
    // answered, so an engine that stops meanwhile performs it again.
    const queue = run.internal.callQueue;
    queue.unshift(call);
    this.engine.save(run);
    const receipt = await performEngineTool(this.engine.directory, run, call.function.name, args, sleep);
    run.internal.callQueue = queue.filter((entry) => entry !== call);
    this.settle(run, call.id, receipt);
  }

  // project_job_start: the host's JobStart. "allow" starts the job at once
  // as an automatic job; otherwise a work item waits for the user, and the
  // permit that PermitWork brings goes into the JobStart (permitJob).
  async jobStart(run, call, route, args) {
    const payload = jobStartPayload(run, call.id, route, args);
    if (route.permission === 'allow') {
      await this.sendJobStart(run, call.id, { ...payload, automatic: true });
      return;
    }
    run.internal.work.push({
      id: newId(),
      kind: 'job_start',
      runId: run.id,
      operation: { id: call.id, toolId: call.function.name, arguments: args },
      needsApproval: true,
      status: 'open',
      claimedBy: null,
      jobStart: payload,
    });
    touch(run, 'work_offered', { callId: call.id });
    this.engine.save(run);
  }

  // Sends the JobStart and settles the call with the job's status view, or
  // with the host's error code.
  async sendJobStart(run, callId, payload) {
    run.internal.toolInFlight = { callId };
    this.engine.save(run);
    let receipt;
    try {
      const job = await this.engine.native('JobStart', payload);
      receipt = { status: 'succeeded', data: { job } };
    } catch (error) {
      receipt = { status: 'failed', error: { code: error?.code ?? 'native_failed' } };
    }
    run.internal.toolInFlight = null;
    this.settle(run, callId, receipt);
    return receipt;
  }

  // Records the outcome of one tool call as its tool message.
  // An output too long for the context is stored and the model gets its
  // preview; journal pages pass whole.
  settle(run, callId, outcome) {
    const pending = run.pendingCalls.find((entry) => entry.id === callId);
    const step = { kind: 'tool', callId, receipt: outcome };
    if (pending) {
      pending.status = 'done';
      pending.content = toolText(outcome);
      if (pending.content.length > MAX_PAGE_LENGTH && !JOURNAL_TOOLS.has(pending.name)) {
        step.outputReference = storeOutput(this.engine.directory, run.id, callId, pending.content);
        pending.content = previewText(pending.content, callId);
      }
    }
    run.turns[run.turnIndex].steps.push(step);
    touch(run, 'tool_result', { callId });
    this.engine.save(run);
  }

  // Once every call of the step has its outcome, the tool messages join the
  // conversation in call order and the next model step may run.
  finishCallsIfDone(run) {
    if (!run.pendingCalls.length || run.pendingCalls.some((entry) => entry.status !== 'done'))
      return false;
    for (const entry of run.pendingCalls)
      run.internal.messages.push({ role: 'tool', tool_call_id: entry.id, content: entry.content });
    run.pendingCalls = [];
    touch(run, 'tool_calls_done');
    this.engine.save(run);
    return true;
  }

  // Stops the run's model stream: the output received so far is published
  // first, then the host closes the upstream call.
  cancelStream(run) {
    this.outputs.get(run.id)?.close();
    const id = run.internal.activeStream;
    if (id) this.engine.native('ModelCancel', { id }).catch(() => {});
  }
}

// A turn is taken once a model step (or its tools) joined it; steering
// alone leaves it open for the model step that follows.
export const turnTaken = (turn) => turn.steps.some((step) => step.kind !== 'steering');

function openTurn(run) {
  run.turnIndex += 1;
  run.turns.push({ index: run.turnIndex, steps: [] });
}

// The tool by which an agent asks the host for a background job.
export function isJobStart(route) {
  return route?.serverId === 'zendrik-project' && route?.name === 'project_job_start';
}

// The JobStart payload of one call: the job id is the run's id and the
// call's id made into id text (letters, digits, "-", ":" and "_"), so a
// repeated call replays the same job and runs never share one.
export function jobStartPayload(run, callId, route, args) {
  const root = projectRoot(run.request);
  return {
    scope: run.scope,
    runId: run.id,
    jobId: `${run.id}:${callId}`.replace(/[^A-Za-z0-9_:-]/g, '_').slice(0, 256),
    operationId: callId,
    route: { name: route.name, permission: route.permission ?? null },
    args: {
      root: root ?? null,
      command: args?.command ?? null,
      mode: args?.mode ?? null,
      ready_url: args?.ready_url ?? null,
      timeout_seconds: args?.timeout_seconds ?? null,
    },
  };
}

export { EngineError };
