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

// route: {serverId, name, connectionBinding?, permission?} from the run's
// request.toolRoutes under the name the model called.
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
    if ('data' in value) return JSON.stringify(value.data);
    if ('error' in value) return JSON.stringify(value.error);
  }
  return JSON.stringify(value ?? null);
}
