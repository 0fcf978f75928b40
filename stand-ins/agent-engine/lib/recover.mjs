// Which claimed work items another executor may take over.

// The ids a tool goes by: the name the model calls and its entry's id.
function toolIds(run, name) {
  const tools = Array.isArray(run.request?.tools) ? run.request.tools : [];
  const entry = tools.find((tool) => (tool?.function?.name ?? tool?.name) === name);
  return [name, entry?.id].filter((id) => typeof id === 'string');
}

// A model step, an item still awaiting approval (never run) and a tool the
// run's task names read-only can run again without harm.
export function releasable(run, item) {
  if (item.kind === 'model' || item.needsApproval) return true;
  const readonly = run.config?.task?.readonlyToolIds;
  if (!Array.isArray(readonly)) return false;
  return toolIds(run, item.operation?.toolId).some((id) => readonly.includes(id));
}
