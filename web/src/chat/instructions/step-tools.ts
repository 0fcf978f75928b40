// The tool definitions sent in one engine step. Engine runs load tools
// lazily: a step carries the search tool, a few tools the task most likely
// needs and the tools the run already loaded or used, all within the step's
// token budget; the rest stay findable through tools_load.
import { messageTokens, PER_TOOL, textTokens, type ChatMessage } from "../../models/call/tokens";
import { nameTerms, scoreTools } from "../tools/search";
import type { ToolEntry } from "../tools/types";
import { internetWording, type InternetWording } from "./internet";

export type RunProfile = "development" | "research" | "general";

export interface StepToolInput {
  catalogue: readonly ToolEntry[];
  allowed?: (entry: ToolEntry) => boolean; // the task's current mode
  taskText: string;
  profile: RunProfile;
  window?: number; // W, the model's context window
  outputLimit?: number; // O as configured
  runToolBudget?: number; // the run's own tool budget, when given
  messages: readonly ChatMessage[]; // the step's messages
  promptTokens?: number; // their estimate, when the caller already has it
  local: boolean; // the token rates of local models
  calibration?: number;
  definition?: (entry: ToolEntry) => unknown; // the definition as sent
  kivBound: boolean; // the instructions bind KIV to the chat
  namesSources?: boolean; // the request names read-only sources
  aboutDocuments?: boolean; // the request is about documents
  // correction: the tool whose arguments are being repaired, tools the model
  // called undeclared in its last turn, the KIV content-repair tool
  correction?: readonly string[];
  loaded?: readonly string[]; // loaded with tools_load, most recent first
  earlierTurnsOutside?: boolean; // earlier turns exist outside the context
  storedResultPreview?: boolean; // a result was stored with a preview
  kivPreferred?: "open" | "propose" | "read";
  executeDevelopment?: boolean; // execute mode, development, already had input or a project success
  called?: readonly string[]; // tools already called in this run
  questionTool?: ToolEntry;
  planTool?: ToolEntry;
}

export interface StepToolReport {
  version: 1;
  measurement: "estimate";
  lazy: true;
  kept: string[];
  deferred: string[];
  dropped: string[];
  trimmed: string[];
  evicted: string[];
  usedTokens: number;
  budget: number;
}

export type StepToolResult = { tools: ToolEntry[]; report: StepToolReport } | { error: { code: "context_budget_exceeded"; message: string } };

export const SEARCH_TOOL = "tools_load";
export const SEARCH_TOOL_TOO_BIG = "Не помещается даже инструмент поиска. Увеличьте контекст или уменьшите обязательные инструкции/лимит ответа.";
const DEFAULT_WINDOW = 4_096;

export function defaultOutputLimit(window: number): number {
  return Math.min(2_048, Math.max(256, Math.floor(window / 4)));
}

// The tokens of the system and developer messages and of every message from
// the last user message on.
export function promptTokens(messages: readonly ChatMessage[], local: boolean, calibration = 1): number {
  let lastUser = -1;
  messages.forEach((message, index) => {
    if (message.role === "user") lastUser = index;
  });
  let total = 0;
  messages.forEach((message, index) => {
    const role = message.role as string;
    if (role === "system" || role === "developer" || (lastUser >= 0 && index >= lastUser)) total += messageTokens(message, local);
  });
  return Math.ceil(total * calibration);
}

export function stepBudget(input: { window?: number; outputLimit?: number; runToolBudget?: number; promptTokens: number }): number {
  const window = input.window && input.window > 0 ? input.window : DEFAULT_WINDOW;
  const output = input.outputLimit && input.outputLimit > 0 ? input.outputLimit : defaultOutputLimit(window);
  const room = window - output - Math.max(128, Math.ceil(window * 0.05)) - input.promptTokens - 256;
  return Math.max(0, Math.floor(Math.min(window * 0.2, input.runToolBudget ?? Infinity, room)));
}

export function toolDefinition(entry: ToolEntry): unknown {
  return { type: "function", function: { name: entry.safeName, description: entry.description, parameters: entry.inputSchema } };
}

// ---- step 3: the core tools of the task text and profile

// What the task text says about files, exploration and requirements
// documents, in one case-insensitive scan: a file name with a code or text
// extension, exploration wording, and the request for a requirements
// document ("ТЗ") or a work plan.
const END = "(?![\\p{L}\\p{N}_])";
const TASK_WORDS = new RegExp(
  [
    `(\\.(?:[cm]?(?:jsx?|tsx?)|py|rs|go|java|swift|sql|cpp|h|cs|json|csv|md|txt))${END}`,
    "(исслед|обзор|архитектур|explor|codebase|architecture)",
    `(найди|find)${END}`,
    `(техническ\\p{L}*\\s+задани|тз${END}|спецификаци|план\\p{L}*\\s+(?:работ|исследовани|реализаци|решени|проекта|внедрени)` +
      "|инженерн\\p{L}*\\s+план|research\\s+plan|specif(?:ication))",
  ].join("|"),
  "giu",
);
const WORD_CHAR = /[\p{L}\p{N}_]/u;
const FOUND_RUSSIAN = /(?<![\p{L}\p{N}_])(?:реализац|код|проект)/iu;
const FOUND_ENGLISH = /(?<![\p{L}\p{N}_])implementation/iu;
const NEAR = 80;

export function taskWords(text: string): { codeFile: boolean; exploration: boolean; requirementsDoc: boolean } {
  const found = { codeFile: false, exploration: false, requirementsDoc: false };
  TASK_WORDS.lastIndex = 0;
  for (let match = TASK_WORDS.exec(text); match; match = TASK_WORDS.exec(text)) {
    const start = match.index;
    const glued = start > 0 && WORD_CHAR.test(text[start - 1]);
    if (match[1] !== undefined) {
      // a file name: the extension follows a name
      if (glued) found.codeFile = true;
      else TASK_WORDS.lastIndex = start + 1;
    } else if (glued) {
      TASK_WORDS.lastIndex = start + 1;
    } else if (match[2] !== undefined) {
      found.exploration = true;
    } else if (match[3] !== undefined) {
      const end = start + match[0].length;
      let window = text.slice(end, end + NEAR);
      const line = window.indexOf("\n");
      if (line >= 0) window = window.slice(0, line);
      if ((match[3].toLowerCase() === "find" ? FOUND_ENGLISH : FOUND_RUSSIAN).test(window)) found.exploration = true;
    } else {
      found.requirementsDoc = true;
    }
    if (found.codeFile && found.exploration && found.requirementsDoc) break;
  }
  return found;
}

const TEXT_LIMIT = 128 * 1024;

// `read` remembering its last text and answer: every step of a run reads
// the same task text, up to 128 Ki characters scanned by several
// expressions. The answers are only read, never changed.
function rememberLast<R>(read: (text: string) => R): (text: string) => R {
  let last: { text: string; answer: R } | null = null;
  return (text) => {
    if (last === null || last.text !== text) last = { text, answer: read(text) };
    return last.answer;
  };
}
const lastTaskWords = rememberLast(taskWords);
const lastWording = rememberLast(internetWording);

export function coreTools(input: {
  text: string;
  profile: RunProfile;
  wording: InternetWording;
  kivBound: boolean;
  namesSources?: boolean;
  aboutDocuments?: boolean;
}): { names: string[]; kivPlanTools: number } {
  const words = lastTaskWords(input.text.slice(0, TEXT_LIMIT));
  let project: string[] = [];
  if (input.profile === "development") project = ["project_list_files", "project_read_file", "project_write_file", "project_run_command"];
  else if (words.codeFile) project = ["project_list_files", "project_read_file"];
  if (words.exploration) project.splice(Math.min(2, project.length), 0, "project_explore");

  const wording = input.wording;
  let web: string[] = [];
  if (!wording.prohibited) {
    if (wording.deepResearch) web = ["web_research", "web_search", "web_fetch"];
    else if (wording.search) web = ["web_search", "web_fetch"];
    else if (wording.url) web = ["web_fetch"];
    if (input.profile === "research") web = unique([...web, "web_search", "web_fetch"]);
  }
  let names: string[];
  if (wording.url && web.includes("web_fetch")) {
    names = ["web_fetch", ...project.slice(0, 2), ...web.filter((n) => n !== "web_fetch"), ...project.slice(2)];
  } else {
    names = [...web, ...project];
  }
  const front: string[] = [];
  if (input.namesSources) front.push("source_list");
  if (input.aboutDocuments) front.push("document_read");
  let kiv: string[] = [];
  if (input.kivBound && (input.profile === "development" || input.profile === "research" || words.requirementsDoc)) {
    kiv = words.requirementsDoc ? ["kiv_plan_read", "kiv_plan_propose", "kiv_open"] : ["kiv_plan_read"];
  }
  return { names: unique([...kiv, ...front, ...names]), kivPlanTools: kiv.length };
}

// ---- step 4: the categories

export type ToolCategory = "project" | "web" | "browser" | "documents" | "terminal" | "filesystem" | "other";

const CATEGORY_WORDS: [ToolCategory, string[]][] = [
  ["project", ["project", "repository", "git"]],
  ["web", ["web", "search", "fetch", "research"]],
  ["browser", ["browser"]],
  ["documents", ["documents", "document", "pdf", "papers"]],
  ["terminal", ["terminal", "shell", "exec", "command"]],
  ["filesystem", ["filesystem", "file", "files", "directory"]],
];

const CATEGORIES = new WeakMap<object, ToolCategory>();

// Remembered per entry: a catalogue's entries live as long as the catalogue.
export function toolCategory(entry: Pick<ToolEntry, "safeName" | "mcpName" | "serverId">): ToolCategory {
  const known = CATEGORIES.get(entry);
  if (known) return known;
  const words = new Set(nameTerms(entry));
  let found: ToolCategory = "other";
  for (const [category, markers] of CATEGORY_WORDS) {
    if (markers.some((word) => words.has(word))) {
      found = category;
      break;
    }
  }
  CATEGORIES.set(entry, found);
  return found;
}

const PRIORITY: Record<RunProfile, ToolCategory[]> = {
  development: ["project", "filesystem", "terminal", "web", "browser"],
  research: ["web", "browser", "documents", "filesystem", "project"],
  general: [],
};

export function byCategoryPriority(tools: readonly ToolEntry[], profile: RunProfile): ToolEntry[] {
  const order = PRIORITY[profile];
  if (order.length === 0) return [...tools];
  const rank = (entry: ToolEntry) => {
    const at = order.indexOf(toolCategory(entry));
    return at < 0 ? order.length : at;
  };
  return tools
    .map((entry, index) => ({ entry, index, rank: rank(entry) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((item) => item.entry);
}

function unique(names: readonly string[]): string[] {
  return [...new Set(names)];
}

function isWebTool(entry: ToolEntry): boolean {
  return entry.builtIn && (entry.serverId === "zendrik-web" || /^web_/.test(entry.safeName));
}

// ---- steps 1 to 7

export function selectStepTools(input: StepToolInput): StepToolResult {
  const calibration = input.calibration ?? 1;
  const budget = stepBudget({
    window: input.window,
    outputLimit: input.outputLimit,
    runToolBudget: input.runToolBudget,
    promptTokens: input.promptTokens ?? promptTokens(input.messages, input.local, calibration),
  });
  const window = input.window && input.window > 0 ? input.window : DEFAULT_WINDOW;
  const maxTools = window > 8_192 ? 16 : 8;
  const define = input.definition ?? toolDefinition;
  const cost = (entry: ToolEntry) => (textTokens(JSON.stringify(define(entry)), input.local) + PER_TOOL) * calibration;

  const wording = lastWording(input.taskText);
  const offered = input.catalogue.filter((entry) => (input.allowed ? input.allowed(entry) : true) && !(wording.prohibited && isWebTool(entry)));
  const byName = new Map<string, ToolEntry>();
  for (const entry of offered) if (!byName.has(entry.safeName)) byName.set(entry.safeName, entry);

  const search = offered.find((entry) => entry.builtIn && entry.safeName === SEARCH_TOOL);
  const kept: ToolEntry[] = [];
  let used = 0;
  if (search) {
    const searchCost = cost(search);
    if (searchCost > budget) return { error: { code: "context_budget_exceeded", message: SEARCH_TOOL_TOO_BIG } };
    kept.push(search);
    used += searchCost;
  }

  // Steps 3 and 4: what the task needs.
  const core = coreTools({
    text: input.taskText,
    profile: input.profile,
    wording,
    kivBound: input.kivBound,
    namesSources: input.namesSources,
    aboutDocuments: input.aboutDocuments,
  });
  const narrow = (list: readonly ToolEntry[]) => (search ? list.filter((entry) => entry.builtIn || entry.pinned) : list);
  // Scored over the whole catalogue, whose search index is kept between
  // steps, then narrowed to what this step may offer.
  const offeredSet = new Set(offered);
  const found = narrow(scoreTools(input.catalogue, input.taskText).filter((entry) => offeredSet.has(entry)));
  const ranked = narrow(byCategoryPriority(offered, input.profile));

  // Step 5: the order of consideration.
  const loaded = new Set(input.loaded ?? []);
  const called = new Set(input.called ?? []);
  const correction = input.correction ?? [];
  const preferred: string[] = [];
  if (correction.length === 0) {
    if (input.storedResultPreview) preferred.push("zendrik_read_result");
    if (input.earlierTurnsOutside) preferred.push("zendrik_search_history", "zendrik_read_history", "zendrik_read_result");
    if (input.kivPreferred === "open") preferred.push("kiv_open");
    else if (input.kivPreferred === "propose") preferred.push("kiv_plan_propose", "kiv_plan_read");
    else if (input.kivPreferred === "read") preferred.push("kiv_plan_read");
    if (input.executeDevelopment) preferred.push("project_write_file", "project_edit_file", "project_run_command");
  }
  const candidates: ToolEntry[] = [];
  const seen = new Set<string>(kept.map((entry) => entry.safeName));
  const consider = (entry: ToolEntry | undefined) => {
    if (!entry || seen.has(entry.safeName)) return;
    seen.add(entry.safeName);
    candidates.push(entry);
  };
  for (const name of [...correction, ...(input.loaded ?? []), ...preferred, ...(input.called ?? []), ...core.names]) consider(byName.get(name));
  for (const entry of found) consider(entry);
  for (const entry of ranked) consider(entry);

  // Step 6: question and plan tools, then the candidates.
  const first = candidates[0];
  const firstCost = first ? cost(first) : 0;
  if (input.questionTool && kept.length < maxTools) {
    const questionCost = cost(input.questionTool);
    if (used + questionCost + firstCost <= budget) {
      kept.push(input.questionTool);
      used += questionCost;
    }
  }
  let planCost = 0;
  if (input.planTool && kept.length < maxTools) {
    const wanted = cost(input.planTool);
    if (used + wanted + firstCost <= budget) planCost = wanted;
  }
  const slots = maxTools - (planCost > 0 ? 1 : 0);
  const newLimit = 4 + core.kivPlanTools;
  let newTaken = 0;
  const evicted: string[] = [];
  for (const entry of candidates) {
    const isLoaded = loaded.has(entry.safeName);
    const isNew = !isLoaded && !called.has(entry.safeName);
    const entryCost = cost(entry);
    const fits = kept.length < slots && used + planCost + entryCost <= budget && !(search && isNew && newTaken >= newLimit);
    if (!fits) {
      if (isLoaded) evicted.push(entry.safeName);
      continue;
    }
    kept.push(entry);
    used += entryCost;
    if (isNew) newTaken += 1;
  }
  if (input.planTool && planCost > 0) {
    kept.push(input.planTool);
    used += planCost;
  }

  // Step 7: the report.
  const sent = new Set(kept.map((entry) => entry.safeName));
  return {
    tools: kept,
    report: {
      version: 1,
      measurement: "estimate",
      lazy: true,
      kept: kept.map((entry) => entry.safeName),
      deferred: offered.filter((entry) => !sent.has(entry.safeName)).map((entry) => entry.safeName),
      dropped: [],
      trimmed: [],
      evicted,
      usedTokens: Math.ceil(used),
      budget,
    },
  };
}
