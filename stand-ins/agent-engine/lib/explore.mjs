// ExploreProject: the interface hands a claimed project_explore item to
// the engine, which answers {accepted:true} at once and runs a read-only
// sub-agent in the background: the run's model binding through the host's
// ModelOpen and ModelRead, three tools (list, search and read of the
// project folder through the host's "Tool" and "ProjectRead"), at most
// eight model steps, each counted against the run's execution budget. Its
// last answer is the digest that completes the item; its own messages
// never join the run's conversation. Each model call is one of the run's
// attempts, as the run's own calls are.
import { EngineError, newId } from './runs.mjs';
import { completionsUrl, projectRoot, toolText } from './routing.mjs';
import { MessageAssembler, SseDecoder } from './sse.mjs';
import { reachedLimit } from './budget.mjs';
import { toolOf } from './sources.mjs';
import { attemptEnded, attemptEvent, attemptOpened, attemptStarted, modelStateChanged } from './attempts.mjs';

export const EXPLORE_STEPS = 8;
// Characters of one tool answer the sub-agent reads.
const TOOL_TEXT = 24000;

const SYSTEM = [
  'You explore a software project read-only for another agent.',
  'Use project_list_files, project_search and project_read_file to find the implementations, links and files the goal asks about.',
  `You have at most ${EXPLORE_STEPS} model steps. Finish with a short digest: the relevant paths with line numbers and one line on each.`,
  'The agent will read a chosen file with project_read_file before editing it; you change nothing.',
].join(' ');
const FINAL = 'The step limit is reached. Answer now with the digest, without calling tools.';

const object = (properties, required = []) => ({ type: 'object', properties, required, additionalProperties: false });
const TOOLS = [
  ['project_list_files', 'One level of a folder of the project (blank path: the project folder).',
    object({ path: { type: 'string' } })],
  ['project_search', 'Case-insensitive literal search in the names and lines of the project files.',
    object({ query: { type: 'string' }, path: { type: 'string' } }, ['query'])],
  ['project_read_file', 'A text file of the project, whole or as numbered lines.',
    object({ path: { type: 'string' }, start_line: { type: 'integer' }, line_count: { type: 'integer' } }, ['path'])],
].map(([name, description, parameters]) => ({ type: 'function', function: { name, description, parameters } }));

function exploring(run) {
  return (run.internal.explorations ??= {});
}

export function exploreProject(engine, { workId, executorId }) {
  const { run, item } = engine.work(workId);
  if (item.kind !== 'tool' || toolOf(run, item) !== 'project_explore') throw new EngineError('invalid_work');
  if (item.status !== 'open') throw new EngineError('work_not_found');
  if (!item.claimedBy || item.claimedBy !== executorId) throw new EngineError('work_not_claimed');
  if (!exploring(run)[item.id]) {
    exploring(run)[item.id] = true;
    engine.save(run);
  }
  start(engine, run, item);
  return { accepted: true };
}

// Explorations the engine accepted and no sub-agent is working on (the run
// was paused or blocked meanwhile, or the engine restarted) start again
// while the run runs: nothing the sub-agent does has an effect.
export function resumeExplorations(engine, run) {
  if (run.state !== 'running') return;
  for (const workId of Object.keys(run.internal.explorations ?? {})) {
    const item = run.internal.work.find((entry) => entry.id === workId && entry.status === 'open');
    if (item) start(engine, run, item);
  }
}

// One sub-agent per item at a time.
function start(engine, run, item) {
  const active = (engine.explorers ??= new Set());
  if (active.has(item.id) || run.state !== 'running') return;
  active.add(item.id);
  explore(engine, run, item).finally(() => active.delete(item.id));
}

// The sub-agent goes on only while the run runs; its digest completes the
// item unless the run has ended or the item was withdrawn.
const going = (run, item) => item.status === 'open' && run.state === 'running';
const ENDED = new Set(['completed', 'failed', 'cancelled', 'budget_exhausted']);

function finish(engine, run, item, receipt) {
  delete exploring(run)[item.id];
  if (item.status !== 'open' || ENDED.has(run.state)) {
    engine.save(run);
    return;
  }
  engine.completeItem(run, item, receipt);
}

async function explore(engine, run, item) {
  let receipt;
  try {
    receipt = await digest(engine, run, item);
  } catch (error) {
    receipt = failed(error?.code ?? 'explore_failed', error?.message ?? 'explore_failed');
  }
  if (receipt) finish(engine, run, item, receipt);
}

async function digest(engine, run, item) {
  const args = item.operation.arguments ?? {};
  const root = projectRoot(run.request);
  if (root === undefined) return failed('project_not_found', 'The run has no project folder to explore.');
  if (typeof args.goal !== 'string' || !args.goal.trim() || args.goal.length > 2000) {
    return failed('invalid_arguments', 'goal of 1 to 2000 characters is required.');
  }
  const start = typeof args.path === 'string' && args.path.trim() ? `\nStart at: ${args.path.trim()}` : '';
  const messages = [{ role: 'system', content: SYSTEM }, { role: 'user', content: `Goal: ${args.goal}${start}` }];
  for (let step = 1; step <= EXPLORE_STEPS; step += 1) {
    if (!going(run, item)) return null;
    if (reachedLimit(run)) return failed('budget_exhausted', 'The task budget ran out before the exploration finished.');
    const last = step === EXPLORE_STEPS;
    if (last) messages.push({ role: 'user', content: FINAL });
    run.internal.modelRequests = (run.internal.modelRequests ?? 0) + 1;
    const message = await modelCall(engine, run, item, { messages, tools: last ? undefined : TOOLS });
    if (!message) return null;
    if (last || !message.tool_calls?.length) {
      const text = (message.content ?? '').trim();
      return text ? { status: 'succeeded', data: text } : failed('explore_no_digest', 'The exploration ended without a digest.');
    }
    messages.push(message);
    for (const call of message.tool_calls) {
      messages.push({ role: 'tool', tool_call_id: call.id, content: await explorerTool(engine, run, item, root, call) });
    }
  }
  return null;
}

const failed = (code, message) => ({ status: 'failed', error: { code, message } });

// One tool call of the sub-agent, answered as the text it reads.
async function explorerTool(engine, run, item, root, call) {
  let args;
  try {
    args = call.function.arguments ? JSON.parse(call.function.arguments) : {};
  } catch {
    return JSON.stringify({ code: 'invalid_arguments' });
  }
  const name = call.function.name;
  try {
    let text;
    if (name === 'project_read_file') {
      const nativeArgs = { path: String(args?.path ?? '') };
      if (Number.isInteger(args?.start_line)) nativeArgs.start_line = args.start_line;
      if (Number.isInteger(args?.line_count)) nativeArgs.line_count = args.line_count;
      text = JSON.stringify(await engine.native('ProjectRead', { root, args: nativeArgs }));
    } else if (name === 'project_list_files' || name === 'project_search') {
      const toolArgs = name === 'project_search' ? { query: String(args?.query ?? '') } : {};
      if (typeof args?.path === 'string') toolArgs.path = args.path;
      text = toolText(await engine.native('Tool', {
        route: { serverId: 'zendrik-project', name, connectionBinding: null },
        args: toolArgs, scope: run.scope, chatId: run.chatId, runId: run.id,
        operationId: `${item.operation.id}:explore:${call.id}`, root,
      }));
    } else {
      return JSON.stringify({ code: 'unknown_tool', message: 'Only project_list_files, project_search and project_read_file exist here.' });
    }
    return text.length > TOOL_TEXT ? `${text.slice(0, TOOL_TEXT)}\n[cut at ${TOOL_TEXT} characters]` : text;
  } catch (error) {
    return JSON.stringify({ code: error?.code ?? 'native_failed' });
  }
}

// One streamed model call with the run's binding, recorded as an attempt:
// the assistant message, or null when the run ended meanwhile (the stream
// is then cancelled).
async function modelCall(engine, run, item, { messages, tools }) {
  const id = `${run.id}:explore:${newId()}`;
  const record = attemptStarted(run, {
    attemptId: id, origin: 'engine', turnIndex: run.turnIndex, phase: 'work', format: 'openai-chat',
    advertisedTools: (tools ?? []).map((tool) => tool.function.name),
  });
  modelStateChanged(engine, run);
  let message;
  try {
    message = await stream(engine, run, item, { id, record, messages, tools });
  } catch (error) {
    attemptEnded(record, { status: 'failed', errorCode: error?.code ?? 'model_error' });
    modelStateChanged(engine, run);
    throw error;
  }
  attemptEnded(record, { status: message ? 'completed' : 'cancelled' });
  modelStateChanged(engine, run);
  return message;
}

async function stream(engine, run, item, { id, record, messages, tools }) {
  const binding = run.request?.binding ?? {};
  const body = { model: binding.model ?? 'model', messages, stream: true };
  if (tools) body.tools = tools;
  const opened = await engine.native('ModelOpen', {
    id,
    binding: { provider: binding.provider, baseUrl: binding.baseUrl, modelSourceUrl: binding.modelSourceUrl },
    url: completionsUrl(binding.baseUrl ?? ''),
    modelSourceUrl: binding.modelSourceUrl,
    body: JSON.stringify(body),
    headers: { 'x-zendrik-run-id': run.id },
  });
  const ok = opened.status >= 200 && opened.status < 300;
  attemptOpened(record, opened.headers);
  const decoder = new SseDecoder();
  const assembler = new MessageAssembler();
  const take = (data) => {
    if (attemptEvent(record, data)) modelStateChanged(engine, run);
    assembler.add(data);
  };
  for (;;) {
    if (!going(run, item)) {
      engine.native('ModelCancel', { id }).catch(() => {});
      return null;
    }
    const chunk = await engine.native('ModelRead', { id });
    if (chunk.done) break;
    if (ok) decoder.push(Buffer.from(chunk.data ?? '', 'base64')).forEach(take);
  }
  if (!ok) throw new EngineError(`provider_status_${opened.status}`);
  decoder.finish().forEach(take);
  return assembler.message();
}
