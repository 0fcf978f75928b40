// The status line of a streaming reply: the first condition that holds, in a
// fixed order, names what happens; with none, a phrase that changes every
// 8 seconds of the run.
import { formatDuration } from "./plural";
import { awaitsApproval, ROW_TEXTS } from "./rows";
import { toolRule } from "./tools";
import type { ExecItem } from "./types";

export interface StatusInput {
  elapsedMs: number;
  // Since when an approval is awaited (milliseconds of the run), if one is.
  approvalWaitMs?: number;
  steeringPending?: boolean;
  queued?: boolean;
  waitingInterface?: boolean;
  waitingPermission?: boolean;
  runningTool?: { name: string; label?: string } | null;
  longCommand?: boolean;
  modelWaiting?: boolean;
  retryPause?: boolean;
  repairingArguments?: boolean;
  reasoning?: boolean;
  reviewingKivPlan?: boolean;
  phase?: "contract" | "review" | null;
  formingToolCall?: boolean;
  continuingAfterLimit?: boolean;
  compacting?: boolean;
  writing?: boolean;
  loadingPercent?: number | null;
}

export const STATUS_TEXTS = {
  approval: "Ждёт вашего разрешения",
  steering: "Учитывает уточнение задачи",
  queued: "Ожидает места в общей очереди",
  waitingInterface: "Ожидает открытый интерфейс для следующего действия",
  waitingPermission: ROW_TEXTS.waitingApproval,
  command: "Выполняет команду",
  tool: "Вызывает инструмент",
  longCommand: "Выполняет длительную команду",
  modelWaiting: "Ждёт ответа модели",
  retryPause: "Пауза перед повторной попыткой",
  repairing: "Исправляет параметры действия",
  reasoning: "Размышляет",
  kivReview: "Сверяет ТЗ с исходными требованиями",
  contract: "Определяю задачу",
  review: "Проверяю результат",
  formingToolCall: "Формирует вызов инструмента",
  continuing: "Продолжает задачу после лимита ответа",
  compacting: "Освобождает контекст для следующего шага",
  writing: "Пишет ответ",
  loading: "Загрузка модели",
} as const;

export const ROTATING = {
  work: ["Работает над задачей", "Разбираюсь в деталях", "Обдумываю следующий шаг", "Пытаюсь вникнуть", "Собираю мысли", "Ищу подход к задаче", "Держу цель в фокусе"],
  contract: ["Определяю задачу", "Разбираюсь в запросе", "Уточняю цель"],
  review: ["Проверяю результат", "Сверяю с запросом", "Проверяю, всё ли учтено"],
} as const;

export const ROTATE_MS = 8_000;

function toolStatus(tool: { name: string; label?: string }): string {
  if (tool.label) return tool.label;
  const rule = toolRule(tool.name);
  if (rule?.kind === "command") return STATUS_TEXTS.command;
  return rule?.verbs?.live ?? STATUS_TEXTS.tool;
}

// The text of the status line (without the elapsed time).
export function statusText(input: StatusInput): string {
  const s = STATUS_TEXTS;
  if (input.approvalWaitMs !== undefined) return `${s.approval} · ${formatDuration(input.approvalWaitMs / 1000)}`;
  if (input.steeringPending) return s.steering;
  if (input.queued) return s.queued;
  if (input.waitingInterface) return s.waitingInterface;
  if (input.waitingPermission) return s.waitingPermission;
  if (input.runningTool) return toolStatus(input.runningTool);
  if (input.longCommand) return s.longCommand;
  if (input.modelWaiting) return s.modelWaiting;
  if (input.retryPause) return s.retryPause;
  if (input.repairingArguments) return s.repairing;
  if (input.reasoning) return input.reviewingKivPlan ? s.kivReview : s.reasoning;
  if (input.phase === "contract") return s.contract;
  if (input.phase === "review") return s.review;
  if (input.formingToolCall) return s.formingToolCall;
  if (input.continuingAfterLimit) return s.continuing;
  if (input.compacting) return s.compacting;
  if (input.writing) return s.writing;
  if (typeof input.loadingPercent === "number") return `${s.loading} ${Math.round(input.loadingPercent)}%`;
  return rotatingPhrase(input.elapsedMs, "work");
}

export function rotatingPhrase(elapsedMs: number, context: keyof typeof ROTATING): string {
  const list = ROTATING[context];
  return list[Math.floor(Math.max(0, elapsedMs) / ROTATE_MS) % list.length];
}

const object = (value: unknown): Record<string, unknown> =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

// The status input of a streaming reply from its run record (as the run
// projection keeps it) and its items.
export function statusOfRun(run: unknown, items: ExecItem[], elapsedMs: number): StatusInput {
  const r = object(run);
  const activity = String(object(r.activity).state ?? "");
  // What the engine's model stream delivers now, while a step streams.
  const modelState = String(object(r.execution).modelState ?? "");
  const steering = Array.isArray(r.steering) ? (r.steering as { status?: string }[]) : [];
  // A call that waits for the user's approval is not running yet.
  const running = [...items].reverse().find((item) => (item.kind === "tool" || item.kind === "command") && item.status === "inProgress" && !awaitsApproval(item));
  const lastPhase = [...items].reverse().find((item) => item.kind === "phase" && item.status === "inProgress");
  const last = items[items.length - 1];
  return {
    elapsedMs,
    steeringPending: steering.some((entry) => entry?.status === "pending"),
    queued: activity === "queued",
    waitingInterface: activity === "waiting_interface",
    waitingPermission: activity === "waiting_permission" || items.some(awaitsApproval),
    runningTool: running ? { name: running.kind === "command" ? "project_run_command" : String(running.command ?? "") } : null,
    longCommand: activity === "long_command",
    modelWaiting: activity === "waiting_model" || activity === "model" || modelState === "waiting_first",
    retryPause: activity === "retry_wait",
    repairingArguments: r.repairingToolArguments === true || activity === "repairing_arguments",
    reasoning: activity === "reasoning" || modelState === "reasoning" || (last?.kind === "reasoning" && last.status !== "completed"),
    phase: lastPhase?.phase ?? null,
    formingToolCall: activity === "tool_call" || modelState === "tool_call",
    continuingAfterLimit: activity === "continuing",
    compacting: activity === "compacting",
    writing: activity === "writing" || modelState === "answer",
  };
}
