// Helpers of the durable file tests: a project folder beside an outside
// folder, a run rooted at the project, and one project tool call carried
// from the model step to the engine's ReadFile or WriteFile.
import fs from 'node:fs';
import path from 'node:path';
import { EX, engine, modelStep, nextWork, scope, tool } from './executor.mjs';
import { projectRead, tempDirectory } from './host.mjs';

const TOOLS = ['project_read_file', 'project_write_file', 'project_edit_file'];

// A folder with project/ and outside/secret.txt; `files` and `links`
// (relative name -> target, "@outside" standing for the outside folder) are
// made inside project/.
export function fixture({ files = {}, links = {} } = {}) {
  const base = tempDirectory();
  const project = path.join(base, 'project');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(project);
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(project, name)), { recursive: true });
    fs.writeFileSync(path.join(project, name), text);
  }
  for (const [name, target] of Object.entries(links))
    fs.symlinkSync(target.replace('@outside', outside), path.join(project, name));
  return { base, project, outside };
}

// Every file under `folder` with its bytes, links as their targets.
export function contents(folder) {
  const out = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const name = path.relative(folder, full);
      if (entry.isSymbolicLink()) out[name] = `-> ${fs.readlinkSync(full)}`;
      else if (entry.isDirectory()) walk(full);
      else out[name] = fs.readFileSync(full, 'utf8');
    }
  };
  walk(folder);
  return out;
}

export async function durableEngine(control = null) {
  return engine(control, projectRead);
}

export function durableStart(chatId, project) {
  return {
    command: 'Start', scope, commandId: `cmd-${chatId}`, chatId,
    request: {
      text: 'edit files', binding: { provider: 'openai', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', cwd: project },
      messages: [], assistantId: 'a', storageKey: 'k',
      tools: TOOLS.map((name) => tool(`t-${name}`, name)),
      toolRoutes: TOOLS.map((name) => ({ id: `t-${name}`, serverId: 'zendrik-project', name })),
    },
    config: { maxSteps: 20 },
  };
}

let calls = 0;
// The model calls `name` with `args`; the executor claims the item. Answers the item.
export async function claimCall(host, runId, name, args) {
  const id = `call-${++calls}`;
  await modelStep(host, runId, { text: '', finishReason: 'tool_calls', toolCalls: [{ id, name, arguments: args }] });
  const item = await nextWork(host, runId, 'tool');
  await host.request({ command: 'Claim', workId: item.id, executorId: EX });
  return item;
}

export const complete = (host, item, receipt = { status: 'succeeded', data: {} }) =>
  host.request({ command: 'Complete', workId: item.id, executorId: EX, result: receipt });

// One whole call: ReadFile or WriteFile, then Complete with the outcome.
export async function call(host, runId, name, args, command = name === 'project_read_file' ? 'ReadFile' : 'WriteFile') {
  const item = await claimCall(host, runId, name, args);
  try {
    const answer = await host.request({ command, workId: item.id, executorId: EX });
    await complete(host, item, { status: 'succeeded', data: answer });
    return answer;
  } catch (error) {
    await complete(host, item, { status: 'failed', error: { code: error.message.replace('Kernel: ', '') } });
    throw error;
  }
}
