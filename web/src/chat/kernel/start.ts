// Starting a run: the engine status, the run's configuration, the checks a
// resumed run must pass, and Start itself with adoption of a run the
// engine stored although its answer was lost.
import { runEngineTools } from "../sources/declarations";
import { ENGINE_SERVER, PLAN_TOOL, QUESTION_TOOL } from "../tools/registry";
import type { ToolEntry, ToolRoute } from "../tools/types";
import { requestedChecks, type CompletionCheck } from "./checks";
import { KernelClientError } from "./errors";
import { chooseProfile, type ProfileSignals, type RunProfile } from "./profile";
import type { KernelRequests, StartRequest } from "./requests";

export const BACKGROUND_EXECUTOR = "background-v1";

export const START_TEXTS = {
  legacy: "Этот путь использует внешний движок.",
  unavailable: "Агентное ядро недоступно: ",
  noService: "нет сервиса",
  invalidBudget: "Некорректные лимиты задачи.",
  activeRun: "В этом чате уже выполняется задача.",
  invalidResume: "Задача относится к другому чату.",
  bindingChanged: "Для продолжения выберите прежнюю модель и рабочую папку задачи.",
  sourceChanged: "Изменился протокол или источник модели. Для продолжения восстановите прежнее подключение.",
  toolChanged: (name: string) =>
    `Инструмент «${name}» изменился или отключён. Для продолжения восстановите его прежнее подключение или начните новую задачу.`,
  planningPolicy:
    "Политика планирования: перед первым изменением человек утверждает план. Для многошаговой execute-задачи верни начальный plan из 2–4 этапов; приложение само спросит подтверждение. Простую задачу выполняй без плана.",
} as const;

// ---- engine status

export interface KernelStatus {
  engine: string;
  available: boolean;
  background: boolean;
  reason: string;
}

const REASON_UNITS = 1024;

function statusOf(value: unknown): KernelStatus {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  return {
    engine: typeof v.engine === "string" ? v.engine : "",
    available: v.available === true,
    background: v.background === true,
    reason: typeof v.reason === "string" ? v.reason.slice(0, REASON_UNITS) : "",
  };
}

// Asks the host once; a failure is not remembered, so the next run asks again.
export function statusCache(ask: (() => Promise<unknown>) | undefined) {
  let known: KernelStatus | null = null;
  return async (provider: string): Promise<KernelStatus> => {
    if (provider === "codex") throw new KernelClientError("legacy_engine", START_TEXTS.legacy);
    if (!ask) throw new KernelClientError("legacy_engine", START_TEXTS.legacy);
    if (!known) known = statusOf(await ask());
    if (!known.available) throw new KernelClientError("kernel_unavailable", START_TEXTS.unavailable + (known.reason || START_TEXTS.noService));
    return known;
  };
}

// ---- the run's tools

// The engine answers these two itself; every run plans, so every run has them.
export function planningTools(): ToolEntry[] {
  const entry = (safeName: string, description: string, inputSchema: Record<string, unknown>): ToolEntry => ({
    serverId: ENGINE_SERVER,
    mcpName: safeName,
    sourceIdentity: JSON.stringify([ENGINE_SERVER, safeName]),
    safeName,
    description,
    inputSchema,
    annotations: { readOnlyHint: true },
    pinned: true,
    builtIn: true,
  });
  return [
    entry(QUESTION_TOOL, "Ask the user a question when the task cannot go on without their answer.", {
      type: "object",
      properties: { question: { type: "string" }, options: { type: "array", items: { type: "string" } } },
      required: ["question"],
    }),
    entry(PLAN_TOOL, "Publish or update the task's plan: its stages and their status.", {
      type: "object",
      properties: {
        plan: {
          type: "array",
          items: {
            type: "object",
            properties: { title: { type: "string" }, status: { type: "string", enum: ["pending", "in_progress", "done"] } },
            required: ["title"],
          },
        },
      },
      required: ["plan"],
    }),
  ];
}

const WEB_SERVERS = new Set(["zendrik-web", "zendrik-browser"]);

// The registry's tools plus the planning tools, the journal tools and the
// clock; web tools are left out when the user's text rules out the
// internet.
export function runTools(registry: readonly ToolEntry[], internetForbidden: boolean): ToolEntry[] {
  const kept = internetForbidden ? registry.filter((entry) => !(entry.builtIn && WEB_SERVERS.has(entry.serverId))) : [...registry];
  const names = new Set(kept.map((entry) => entry.safeName));
  return [...kept, ...[...planningTools(), ...runEngineTools()].filter((entry) => !names.has(entry.safeName))];
}

// ---- configuration

// Built from a prefix: a whole "zendrik_…" literal reads as a storage key.
const ENGINE_PREFIX = "zendrik";
// Read tools the engine performs itself.
export const ENGINE_READ_TOOLS = [
  "source_list",
  "source_read",
  "source_search",
  "project_job_status",
  "project_job_output",
  "project_explore",
  "web_research",
  `${ENGINE_PREFIX}_read_result`,
  `${ENGINE_PREFIX}_read_history`,
  `${ENGINE_PREFIX}_search_history`,
  `${ENGINE_PREFIX}_wait`,
] as const;
const PROJECT_READS = new Set(["project_explore", "project_read_file", "project_list_files", "project_list_dir", "project_search"]);
const SEARCH_TOOLS = ["project_search"];
const DISCOVERY = "tools_load";

const readOnly = (entry: ToolEntry) => entry.annotations?.readOnlyHint === true;
const isDiscovery = (entry: ToolEntry) => entry.builtIn && entry.mcpName === DISCOVERY;

export interface StartConfigInput extends Omit<ProfileSignals, "tools"> {
  modelId: string;
  tools: readonly ToolEntry[];
  permissionMode: string;
  background: boolean;
  maxSteps: number | null;
  executionBudget: unknown;
  modelAdjustments?: Record<string, unknown> | null;
  // The chat's own completion requirements, after the requested checks.
  requirements?: readonly unknown[];
}

export function startConfig(input: StartConfigInput): { config: Record<string, unknown>; profile: RunProfile; checks: CompletionCheck[] } {
  const profile = chooseProfile(input);
  const ids = (filter: (entry: ToolEntry) => boolean) => input.tools.filter(filter).map((entry) => entry.safeName);
  const discoveryToolIds = ids(isDiscovery);
  const engineReads: readonly string[] = ENGINE_READ_TOOLS;
  const readonlyToolIds = [...new Set([...engineReads, ...ids((entry) => entry.builtIn && readOnly(entry))])];
  const mutationToolIds = ids(
    (entry) =>
      !readOnly(entry) &&
      !engineReads.includes(entry.safeName) &&
      entry.safeName !== QUESTION_TOOL &&
      entry.safeName !== PLAN_TOOL &&
      !(entry.serverId === "zendrik-project" && PROJECT_READS.has(entry.mcpName)) &&
      !isDiscovery(entry),
  );
  const checks = requestedChecks(input.text);
  const config: Record<string, unknown> = {
    modelId: input.modelId,
    profile,
    ...(input.background ? { executor: BACKGROUND_EXECUTOR } : {}),
    ...(input.modelAdjustments && Object.keys(input.modelAdjustments).length > 0 ? { modelAdjustments: input.modelAdjustments } : {}),
    allowedTools: input.tools.map((entry) => entry.safeName),
    maxSteps: input.maxSteps,
    recoverToolErrors: true,
    executionBudget: input.executionBudget,
    ...(profile.id === "research" ? { research: { version: 1 } } : {}),
    task: { version: 3, maxStalledReviews: 3, maxRepeatedOperations: 8, readonlyToolIds, discoveryToolIds },
    planning: { version: 1, approval: input.permissionMode === "plan" ? "before_changes" : "none" },
    completion: { version: 1, maxRepairs: 2, mutationToolIds, checks: [...checks, ...(input.requirements ?? [])] },
    recovery: {
      version: 1,
      maxContinuations: 2,
      maxNoProgressTurns: 3,
      maxRecallTurns: 32,
      discoveryToolIds,
      searchToolIds: ids((entry) => entry.serverId === "zendrik-project" && SEARCH_TOOLS.includes(entry.mcpName)),
    },
  };
  return { config, profile, checks };
}

// ---- resume checks

export interface ResumeTarget {
  chatId: string;
  assistantId: string;
  storageKey: string;
  binding: Record<string, unknown>;
  accessMode?: string;
  routes: readonly ToolRoute[];
  // The parameter schema of each offered tool, by safe name.
  parameters: ReadonlyMap<string, unknown>;
}

export interface SavedRun {
  chatId?: unknown;
  request?: { assistantId?: unknown; storageKey?: unknown; binding?: Record<string, unknown>; toolRoutes?: unknown; tools?: unknown };
  turns?: unknown;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// A run recorded under "plan" may go on under "auto": the plan was the
// part that needed the stricter mode.
function accessCompatible(recorded: unknown, now: unknown): boolean {
  return same(recorded, now) || (recorded === "plan" && now === "auto");
}

function usedTools(turns: unknown): Set<string> {
  const used = new Set<string>();
  if (!Array.isArray(turns)) return used;
  for (const turn of turns) {
    for (const step of (turn as { steps?: unknown[] })?.steps ?? []) {
      for (const call of (step as { toolCalls?: unknown[] })?.toolCalls ?? []) {
        const c = call as { name?: unknown; function?: { name?: unknown } };
        const name = c.function?.name ?? c.name;
        if (typeof name === "string") used.add(name);
      }
    }
  }
  return used;
}

function toolParameters(tools: unknown): Map<string, unknown> {
  const found = new Map<string, unknown>();
  if (!Array.isArray(tools)) return found;
  for (const tool of tools as { id?: unknown; function?: { name?: unknown; parameters?: unknown }; parameters?: unknown }[]) {
    const name = tool?.id ?? tool?.function?.name;
    if (typeof name === "string") found.set(name, tool.function?.parameters ?? tool.parameters);
  }
  return found;
}

// Whether a saved run may go on in this chat with this model, folder and
// tools. Changed tools that were never used and are not built in are
// dropped from the run instead of refusing it.
export function checkResume(saved: SavedRun, target: ResumeTarget): { dropped: string[] } {
  const request = saved.request ?? {};
  if (saved.chatId !== target.chatId || request.assistantId !== target.assistantId || request.storageKey !== target.storageKey) {
    throw new KernelClientError("invalid_resume", START_TEXTS.invalidResume);
  }
  const was = request.binding ?? {};
  const now = target.binding;
  if (!same(was.model, now.model) || !same(was.provider, now.provider) || !same(was.cwd, now.cwd) || !accessCompatible(was.accessMode, target.accessMode ?? now.accessMode)) {
    throw new KernelClientError("resume_binding_changed", START_TEXTS.bindingChanged);
  }
  if (!same(was.modelMode, now.modelMode) || !same(was.modelSourceUrl, now.modelSourceUrl) || !same(was.baseUrl, now.baseUrl)) {
    throw new KernelClientError("resume_binding_changed", START_TEXTS.sourceChanged);
  }
  const used = usedTools(saved.turns);
  const recordedParameters = toolParameters(request.tools);
  const current = new Map(target.routes.map((route) => [route.id, route]));
  const dropped: string[] = [];
  for (const recorded of (Array.isArray(request.toolRoutes) ? request.toolRoutes : []) as ToolRoute[]) {
    const route = current.get(recorded.id);
    const unchanged =
      route !== undefined &&
      route.serverId === recorded.serverId &&
      route.name === recorded.name &&
      same(route.connectionBinding?.configDigest, recorded.connectionBinding?.configDigest) &&
      (!recordedParameters.has(recorded.id) || same(recordedParameters.get(recorded.id), target.parameters.get(recorded.id)));
    if (unchanged) continue;
    if (used.has(recorded.id) || recorded.serverId.startsWith("zendrik-")) {
      throw new KernelClientError("resume_tools_changed", START_TEXTS.toolChanged(recorded.name || recorded.id));
    }
    dropped.push(recorded.id);
  }
  return { dropped };
}

// ---- Start

export interface StartFields {
  commandId: string;
  chatId: string;
  request: StartRequest;
  config: Record<string, unknown>;
}

function runsOf(answer: unknown): Record<string, unknown>[] {
  const runs = (answer as { runs?: unknown } | null)?.runs;
  return Array.isArray(runs) ? (runs.filter((run) => run && typeof run === "object") as Record<string, unknown>[]) : [];
}

// Start; when it fails, the engine may still have stored the run (its answer
// was lost): the chat's run with this command id is adopted. Otherwise the
// failure stands.
export async function startOrAdopt(requests: KernelRequests, fields: StartFields): Promise<Record<string, unknown>> {
  try {
    return (await requests.start(fields)) as Record<string, unknown>;
  } catch (error) {
    let runs: Record<string, unknown>[];
    try {
      runs = runsOf(await requests.list(fields.chatId));
    } catch {
      throw error;
    }
    const adopted = runs.find((run) => run.commandId === fields.commandId);
    if (adopted) return adopted;
    throw error;
  }
}

// One live run per account, workspace and chat in this page.
export class ActiveRuns {
  private readonly runs = new Map<string, string>();

  claim(key: string, runId = ""): void {
    if (this.runs.has(key)) throw new KernelClientError("active_run_conflict", START_TEXTS.activeRun);
    this.runs.set(key, runId);
  }

  set(key: string, runId: string): void {
    this.runs.set(key, runId);
  }

  get(key: string): string | undefined {
    return this.runs.get(key);
  }

  release(key: string): void {
    this.runs.delete(key);
  }

  keys(): string[] {
    return [...this.runs.keys()];
  }
}

export function invalidBudget(): KernelClientError {
  return new KernelClientError("invalid_budget", START_TEXTS.invalidBudget);
}

export { requestedChecks };
