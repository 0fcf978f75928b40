// Where a tool call of the model goes, and the model endpoint of a binding.

// The host's built-in tools: these always go to the host as "Tool".
const HOST_TOOLS = new Set([
  'zendrik-project/project_search',
  'zendrik-project/project_list_files',
  'zendrik-project/project_make_dir',
  'zendrik-project/project_job_status',
  'zendrik-project/project_job_output',
  'zendrik-project/project_job_cancel',
  'zendrik-web/web_search',
  'zendrik-web/web_fetch',
  'zendrik-web/web_browsers',
]);

// The name the model sees for one entry of request.tools: the function's
// name of a function tool, else the entry's own "name".
function toolName(tool) {
  if (!tool || typeof tool !== 'object') return undefined;
  const fn = tool.function;
  if (fn && typeof fn === 'object' && typeof fn.name === 'string') return fn.name;
  return typeof tool.name === 'string' ? tool.name : undefined;
}

// The route of the tool the model called by `name`: request.toolRoutes is an
// array of {id, serverId, name, connectionBinding?, permission?, ...}, one per
// entry of request.tools, matched by the tool's "id". No route (or no such
// tool) answers undefined.
export function findRoute(request, name) {
  const tools = Array.isArray(request?.tools) ? request.tools : [];
  const routes = Array.isArray(request?.toolRoutes) ? request.toolRoutes : [];
  const tool = tools.find((entry) => toolName(entry) === name && typeof entry.id === 'string');
  if (!tool) return undefined;
  return routes.find((route) => route && typeof route === 'object' && route.id === tool.id);
}

// The project folder the host's project tools work in, sent as "root" of a
// Tool request: the authorised workspace source's path, else the binding's
// "cwd". Undefined when the run names neither.
export function projectRoot(request) {
  const workspace = request?.sources?.workspace;
  if (workspace && typeof workspace.path === 'string' && workspace.path) return workspace.path;
  const cwd = request?.binding?.cwd;
  return typeof cwd === 'string' && cwd ? cwd : undefined;
}

// route: one entry of the run's request.toolRoutes (see findRoute).
// Answers "host", "work" or "deny".
export function routeKind(route) {
  if (!route) return 'work';
  if (HOST_TOOLS.has(`${route.serverId}/${route.name}`)) return 'host';
  if (route.connectionBinding !== undefined && route.connectionBinding !== null) return 'host';
  if (route.permission === 'deny') return 'deny';
  return 'work';
}

// baseUrl + "/chat/completions" when its path ends in "/v1", else
// + "/v1/chat/completions" (trailing slashes dropped first).
export function completionsUrl(baseUrl) {
  const base = String(baseUrl).replace(/\/+$/, '');
  let pathname = base;
  try {
    pathname = new URL(base).pathname;
  } catch {
    // Not a URL: judge the text itself.
  }
  return /\/v1$/.test(pathname) ? `${base}/chat/completions` : `${base}/v1/chat/completions`;
}

// The text a tool message carries: the first text item of an MCP-style
// result, else the receipt's data or error as compact JSON.
export function toolText(value) {
  if (value && Array.isArray(value.content)) {
    const item = value.content.find((entry) => entry && entry.type === 'text');
    if (item && typeof item.text === 'string') return item.text;
  }
  if (value && typeof value === 'object' && 'status' in value) {
    if ('data' in value) {
      if (typeof value.data === 'string') return value.data;
      return Array.isArray(value.data?.content) ? toolText(value.data) : JSON.stringify(value.data);
    }
    if ('error' in value) return JSON.stringify(value.error);
  }
  return JSON.stringify(value ?? null);
}

// The receipt of a host tool's answer: the host answers an MCP tool result
// (content parts, isError on failure); the run records a receipt with its
// status and text, and keeps the answer's own members beside them.
export function hostReceipt(result) {
  if (result && typeof result === 'object' && typeof result.status === 'string') return result;
  const answer = result && typeof result === 'object' ? result : {};
  const text = toolText(result);
  if (answer.isError === true) return { ...answer, status: 'failed', error: { code: 'tool_error', message: text } };
  return { ...answer, status: 'succeeded', data: text };
}
