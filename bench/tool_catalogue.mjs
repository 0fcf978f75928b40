// The tool catalogue of a model step in Node, for 1,000 MCP tools in 40
// servers plus the built-in tools: the registry (safe names with their
// hash, schema checks, routes' name rules), the catalogue within the
// window's tool budget with its token estimate, the tools_load description,
// the tool search scoring and the engine step's tool selection for a
// 128 Ki-character task, against
// `JSON.stringify` of the same tool definitions (the least any catalogue
// pays to send them). Target p50 ≤ 4 ×, for (a) a step over the servers'
// unchanged lists and (b) the first catalogue after every list changed.
// Measured in this run, alternated.
//
//   node bench/tool_catalogue.mjs [--rounds N]
import os from "node:os";

import { bundleForNode } from "./support/bundle.mjs";
import { target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 200;

// The product's modules, bundled as the interface's build would.
const bundle = await bundleForNode(
  "zendrik-catalogue-",
  {
    registry: "src/chat/tools/registry.ts",
    catalogue: "src/chat/tools/catalogue.ts",
    search: "src/chat/tools/search.ts",
    toolsLoad: "src/chat/tools/tools-load.ts",
    schema: "src/chat/tools/schema.ts",
    step: "src/chat/instructions/step-tools.ts",
  },
  { splitting: true },
);
const load = bundle.load;
const { buildRegistry, clearExclusions } = await load("registry");
const { buildCatalogue } = await load("catalogue");
const { scoreTools } = await load("search");
const { toolsLoadDefinition } = await load("toolsLoad");
const { clearSchemaVerdicts } = await load("schema");
const { selectStepTools } = await load("step");
bundle.remove();

const BUILT_IN = {
  "zendrik-project": ["project_list_files", "project_read_file", "project_search", "project_write_file", "project_edit_file", "project_make_dir", "project_run_command", "project_job_start", "project_job_status", "project_job_output", "project_job_cancel", "project_explore"],
  "zendrik-web": ["web_search", "web_fetch", "web_browsers", "web_research"],
  "zendrik-browser": ["show_page", "page_elements", "page_click", "page_type", "page_select_option", "read_shown_page"],
  "zendrik-mail": ["mail_accounts", "mail_list", "mail_read", "mail_attachment_read", "mail_attachment_attach", "mail_prepare_send", "mail_send", "mail_send_status", "mail_update"],
  "zendrik-kiv": ["kiv_search", "kiv_find", "kiv_explain", "kiv_context", "kiv_overview", "kiv_findings", "kiv_propose", "kiv_plan_read", "kiv_plan_propose", "kiv_plan_patch", "kiv_open"],
  "zendrik-memory": ["memory_search", "memory_read", "memory_save"],
  "zendrik-plugins": ["plugins_list", "plugin_install", "tools_load"],
};
const verbs = ["read", "write", "list", "search", "create", "delete", "update", "fetch", "run", "open"];
const nouns = ["file", "issue", "page", "message", "calendarEvent", "document", "record", "user", "project", "ticket"];
const schema = (i) => ({
  type: "object",
  properties: {
    id: { type: "string", description: `Identifier of item ${i}` },
    limit: { type: "integer", minimum: 1, maximum: 100 },
    filter: { type: "object", properties: { state: { type: "string", enum: ["open", "closed"] }, labels: { type: "array", items: { type: "string" } } } },
  },
  required: ["id"],
});

// A fresh list each round, as the servers send it.
function servers() {
  const list = Object.entries(BUILT_IN).map(([serverId, names]) => ({
    serverId,
    builtIn: true,
    tools: names.map((name) => ({ name, description: `Built-in ${name.replace(/_/g, " ")}.`, inputSchema: schema(name), annotations: { readOnlyHint: name.includes("read") } })),
  }));
  for (let s = 0; s < 40; s += 1) {
    const tools = [];
    for (let t = 0; t < 25; t += 1) {
      const i = s * 25 + t;
      const noun = nouns[Math.floor(i / 10) % 10];
      const name = `${verbs[i % 10]}${noun[0].toUpperCase()}${noun.slice(1)}_${i}`;
      tools.push({ name, description: `Tool ${i}: ${verbs[i % 10]} a ${noun} of the workspace, with paging and filters.`, inputSchema: schema(i), pinned: t === 0 });
    }
    list.push({ serverId: `server-${s}`, builtIn: false, tools });
  }
  return list;
}

const paragraphs = [
  "Нужно переписать модуль разбора конфигурации: сейчас он читает файл целиком и падает на больших входах. ",
  "Please keep the public API stable, list the open issues of the project and check that the existing tests still pass. ",
  "```ts\nexport function parse(text: string) { return JSON.parse(text); }\n```\n",
  "Документация лежит в docs/config.md, примеры — в examples/*.json; см. также https://example.com/spec. ",
];
let task = "";
for (let i = 0; task.length < 128 * 1024; i += 1) task += paragraphs[i % paragraphs.length];
task = task.slice(0, 128 * 1024);

function ours(list) {
  clearExclusions();
  const registry = buildRegistry(list);
  if (!registry.ok) throw new Error(registry.error.message);
  const toolsLoad = toolsLoadDefinition(registry.entries);
  const catalogue = buildCatalogue(registry.entries, { window: 131_072, local: false, lazy: false, toolsLoad });
  const ranked = scoreTools(registry.entries, task);
  const step = selectStepTools({
    catalogue: registry.entries,
    taskText: task,
    profile: "development",
    window: 131_072,
    messages: [{ role: "user", content: task }],
    local: false,
    kivBound: false,
  });
  if ("error" in step) throw new Error(step.error.message);
  return catalogue.definitions.length + ranked.length + step.tools.length;
}

// The same definitions, already named, as plain JSON text.
function reference(list) {
  const definitions = [];
  for (const server of list) {
    for (const tool of server.tools) definitions.push({ type: "function", function: { name: `${server.serverId}_${tool.name}`, description: tool.description, parameters: tool.inputSchema } });
  }
  return JSON.stringify(definitions).length;
}

// Not nearest rank: the sample at floor(p% of the count), so that the
// figures stay comparable with earlier runs.
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const line = (name, values) => `${name} p50 ${percentile(values, 50).toFixed(3)} ms, p99 ${percentile(values, 99).toFixed(3)} ms`;
function time(fn, arg) {
  const start = performance.now();
  fn(arg);
  return performance.now() - start;
}

const check = buildRegistry(servers());
const sent = buildCatalogue(check.entries, { window: 131_072, local: false, lazy: false }).report;
if (!check.ok || check.entries.length !== 1000 + Object.values(BUILT_IN).flat().length) throw new Error("fixture not registered whole");

// (a) A step: the servers' lists as the MCP client keeps them between
// steps (the same objects), so names, schema verdicts, estimates and the
// search index carry over; the catalogue, the tools_load description and
// the scoring of the task are computed each round.
// (b) The first catalogue after every list changed: fresh lists and no
// schema verdicts, so every schema is checked and every name hashed.
const kept = servers();
for (let i = 0; i < 20; i += 1) {
  ours(kept);
  reference(kept);
}
const step = [];
const stepReference = [];
const first = [];
const firstReference = [];
const firstRounds = Math.max(10, Math.floor(rounds / 10));
for (let i = 0; i < rounds; i += 1) {
  step.push(time(ours, kept));
  stepReference.push(time(reference, kept));
  if (i < firstRounds) {
    const fresh = servers();
    clearSchemaVerdicts();
    first.push(time(ours, fresh));
    firstReference.push(time(reference, fresh));
  }
}

function row(what, count, mine, theirs) {
  const ours = { p50: percentile(mine, 50), p99: percentile(mine, 99) };
  const reference = { p50: percentile(theirs, 50), p99: percentile(theirs, 99) };
  const ratio = ours.p50 / Math.max(reference.p50, 0.001);
  console.log(`${what}, ${count} rounds`);
  console.log(`  ${line("catalogue", mine)}; ${line("JSON.stringify", theirs)}`);
  return target(`${what}, p50 ratio to JSON.stringify`, `${ratio.toFixed(2)} x`, "<= 4 x", ratio <= 4, { ours, reference });
}
console.log(`${check.entries.length} tools (${sent.kept.length} sent within ${sent.budget} tokens), task ${task.length} characters, load ${os.loadavg()[0].toFixed(2)}`);
const stepMet = row("(a) catalogue of a step", rounds, step, stepReference);
const firstMet = row("(b) first catalogue of changed lists", firstRounds, first, firstReference);
process.exitCode = stepMet && firstMet ? 0 : 1;
