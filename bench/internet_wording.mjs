// The wording of a task text and the tool search over a long task, in Node:
//   wording  `internetWording` over a 128 Ki-character task (Russian and
//            English prose with fenced code, quoted lines and URLs) against
//            one regular-expression scan of the same text for the same kind
//            of words; target p50 ≤ 10 ×.
//   scoring  `scoreTools` of 1,000 tools in 40 servers for the same task,
//            index built per call (a fresh tool list each round), against
//            `JSON.stringify` of the same tool definitions; printed, the
//            catalogue benchmark holds the goal.
//   step     `selectStepTools` for the same task over the same tools plus
//            the built-in ones (search tool present, 128 Ki window), the
//            tool list kept between rounds as a run keeps it, against
//            `JSON.stringify` of the same tools; printed.
// Both measured in this run, alternated.
//
//   node bench/internet_wording.mjs [--rounds N]
import os from "node:os";

import { bundleForNode } from "./support/bundle.mjs";
import { figure, target } from "./support/figures.mjs";

const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 200;

// The product's modules, bundled as the interface's build would.
const bundle = await bundleForNode(
  "zendrik-wording-",
  { internet: "src/chat/instructions/internet.ts", search: "src/chat/tools/search.ts", step: "src/chat/instructions/step-tools.ts" },
  { splitting: true },
);
const { internetWording } = await bundle.load("internet");
const { scoreTools } = await bundle.load("search");
const { selectStepTools } = await bundle.load("step");
bundle.remove();

const paragraphs = [
  "Нужно переписать модуль разбора конфигурации: сейчас он читает файл целиком и падает на больших входах. ",
  "Please keep the public API stable and check that the existing tests still pass after the change. ",
  "```ts\nexport function parse(text: string) { return JSON.parse(text); } // do not use the internet here\n```\n",
  "> Пользователь пишет: не ищи ничего в интернете, всё есть в репозитории.\n",
  "Документация лежит в docs/config.md, примеры — в examples/*.json; см. также https://example.com/spec. ",
  "Look at how the old loader handled comments and trailing commas, and keep that behaviour. ",
];
let task = "";
for (let i = 0; task.length < 128 * 1024; i += 1) task += paragraphs[i % paragraphs.length];
task = task.slice(0, 128 * 1024);

const reference = /(?:internet|интернет|web|веб|online|онлайн|search|поиск|найди|offline|офлайн|latest|актуальн|https?:\/\/)/giu;
function scan(text) {
  let count = 0;
  reference.lastIndex = 0;
  while (reference.exec(text)) count += 1;
  return count;
}

const servers = Array.from({ length: 40 }, (_, i) => `server-${i}`);
const verbs = ["read", "write", "list", "search", "create", "delete", "update", "fetch", "run", "open"];
const nouns = ["file", "issue", "page", "message", "calendarEvent", "document", "record", "user", "project", "ticket"];
function tools() {
  return Array.from({ length: 1000 }, (_, i) => {
    const name = `${verbs[i % 10]}${nouns[Math.floor(i / 10) % 10][0].toUpperCase()}${nouns[Math.floor(i / 10) % 10].slice(1)}_${i}`;
    return {
      serverId: servers[i % 40],
      mcpName: name,
      safeName: `mcp_${servers[i % 40]}_${name}`.slice(0, 64),
      description: `Tool ${i}: ${verbs[i % 10]} a ${nouns[Math.floor(i / 10) % 10]} of the workspace, with paging and filters.`,
      inputSchema: { type: "object", properties: { id: { type: "string" }, limit: { type: "integer" } } },
    };
  });
}

const BUILT_INS = ["tools_load", "project_list_files", "project_read_file", "project_write_file", "project_edit_file", "project_run_command", "project_explore", "web_search", "web_fetch", "web_research", "kiv_plan_read", "show_page"];
const stepTools = [
  ...BUILT_INS.map((name) => ({ serverId: `zendrik-${name.split("_")[0]}`, mcpName: name, safeName: name, description: `Built-in ${name}.`, inputSchema: { type: "object" }, builtIn: true })),
  ...tools().map((tool, i) => ({ ...tool, builtIn: false, pinned: i % 25 === 0 })),
];
const stepInput = { catalogue: stepTools, taskText: task, profile: "development", window: 131_072, messages: [{ role: "user", content: task }], local: false, kivBound: true };

// Not nearest rank: the sample at floor(p% of the count), so that the
// figures stay comparable with earlier runs.
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const line = (name, values) => `${name} p50 ${percentile(values, 50).toFixed(3)} ms, p99 ${percentile(values, 99).toFixed(3)} ms`;
function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

// Warm both sides before measuring.
for (let i = 0; i < 20; i += 1) {
  internetWording(task);
  scan(task);
  scoreTools(tools(), task);
  selectStepTools(stepInput);
}
const wording = [];
const regex = [];
const scoring = [];
const stringify = [];
const step = [];
const stepReference = [];
for (let i = 0; i < rounds; i += 1) {
  wording.push(time(() => internetWording(task)));
  regex.push(time(() => scan(task)));
  const list = tools();
  scoring.push(time(() => scoreTools(list, task)));
  stringify.push(time(() => JSON.stringify(list)));
  step.push(time(() => selectStepTools(stepInput)));
  stepReference.push(time(() => JSON.stringify(stepTools)));
}

// One comparison: its figures, then its row (a target when it has a goal,
// else a figure).
function report(title, ours, theirs, oursName, theirsName, goal) {
  const sides = { ours: { p50: percentile(ours, 50), p99: percentile(ours, 99) }, reference: { p50: percentile(theirs, 50), p99: percentile(theirs, 99) } };
  const ratio = sides.ours.p50 / Math.max(sides.reference.p50, 0.001);
  console.log(title);
  console.log(`  ${line(oursName, ours)}; ${line(theirsName, theirs)}`);
  const what = `${title}, p50 ratio to ${theirsName}`;
  if (goal === undefined) {
    figure(what, `${ratio.toFixed(2)} x`, sides);
    return true;
  }
  return target(what, `${ratio.toFixed(2)} x`, `<= ${goal} x`, ratio <= goal, sides);
}

console.log(`${rounds} rounds, task ${task.length} characters, load ${os.loadavg()[0].toFixed(2)}`);
const met = report("internet wording", wording, regex, "internetWording", "one regex scan", 10);
report("tool search, 1,000 tools", scoring, stringify, "scoreTools", "JSON.stringify of the tools");
report("step tool selection, 1,012 tools", step, stepReference, "selectStepTools", "JSON.stringify of the tools");
process.exitCode = met ? 0 : 1;
