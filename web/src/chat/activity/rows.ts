// One activity item as a row: its state, label, entity or monospaced detail,
// meta entries and collapsible sections.
import { counted, formatDuration } from "./plural";
import { resultText } from "./result";
import { PATH_KINDS, toolRule, type ToolKind } from "./tools";
import type { ExecItem, Row, RowSection, RowState } from "./types";
import { shownText } from "../../frame/errors/shown";

export const ROW_TEXTS = {
  declined: "Отклонено",
  stopped: "Остановлено",
  failedPrefix: "Не удалось",
  error: "Ошибка",
  result: "Результат",
  commandSection: "Команда",
  outputSection: "Вывод",
  reasoningLive: "Размышляет",
  reasoningDone: "Размышлял",
  reasoningSection: "Рассуждение",
  question: "Вопрос",
  steering: "Уточнение задачи",
  toolUsed: "Использовал инструмент",
  waitingApproval: "Ожидает вашего разрешения",
} as const;

// A call that waits for the user's approval: nothing of it ran yet.
export const awaitsApproval = (item: ExecItem) => item.approval === "waiting" && (item.status === "inProgress" || item.status === undefined);

export const RESEARCH_LABELS = {
  live: "Исследует в интернете",
  done: "Исследовал тему",
  insufficient: "Исследование: недостаточно данных",
  infinitive: "исследовать тему",
  summary: "Выжимка",
  limitations: "Ограничения",
} as const;

const PHASE_LABELS = {
  contract: { live: "Определяю задачу", done: "Задача определена", failed: "Не удалось определить задачу", section: "Определение задачи" },
  review: { live: "Проверяю результат", done: "Результат проверен", failed: "Не удалось проверить результат", section: "Итоги проверки" },
} as const;

const REFUSAL = /(Пользователь (отклонил|не разрешил|не применил))|(запрещён политикой)|(permission_denied)|(policy_denied)/;
const text = (value: unknown) => (typeof value === "string" ? value : "");
const cut = (value: string, max: number) => (Array.from(value).length > max ? `${Array.from(value).slice(0, max).join("")}…` : value);
const firstLine = (value: string) => value.split("\n").find((line) => line.trim() !== "")?.trim() ?? "";

export const reasoningLabel = (streaming: boolean) => (streaming ? ROW_TEXTS.reasoningLive : ROW_TEXTS.reasoningDone);

// The program a command runs: its first word that is not an assignment,
// by the last component of its path.
export function programName(command: string): string {
  for (const word of command.trim().split(/\s+/)) {
    if (/^[A-Za-z_][A-Za-z0-9_]*=/.test(word)) continue;
    return word.split("/").filter(Boolean).pop() ?? word;
  }
  return "";
}

// The state of an item. A failed item that was interrupted, or an item still
// in progress without a live run, is cancelled.
export function rowState(item: ExecItem, live: boolean): RowState {
  const failedExit = typeof item.exitCode === "number" && item.exitCode !== 0;
  if (item.interrupted) return "cancelled";
  if (item.status === "failed" || failedExit || item.timedOut) return "failed";
  if (item.status === "inProgress" || item.status === undefined) return live ? "live" : "cancelled";
  return "done";
}

// A call the user or the policy refused: nothing ran.
export const declined = (item: Pick<ExecItem, "output">) => REFUSAL.test(text(item.output));

function failureLabel(item: ExecItem, state: RowState, infinitive: string): string {
  if (state === "cancelled") return ROW_TEXTS.stopped;
  if (declined(item)) return ROW_TEXTS.declined;
  return `${ROW_TEXTS.failedPrefix} ${infinitive}`;
}

function errorOf(item: ExecItem): string {
  const output = text(item.output);
  try {
    const parsed = JSON.parse(output) as { error?: { message?: unknown } | string; message?: unknown };
    const message = typeof parsed.error === "string" ? parsed.error : text(parsed.error?.message) || text(parsed.message);
    if (message) return message;
  } catch {
    // Plain text: its first line.
  }
  return firstLine(output);
}

function failedSections(item: ExecItem, row: Row): void {
  row.error = shownText(errorOf(item)) || undefined;
  if (text(item.output)) row.sections.push({ title: ROW_TEXTS.error, body: text(item.output) });
}

function commandRow(item: ExecItem, row: Row): Row {
  const command = item.kind === "command" ? text(item.command) : text(item.args?.command) || text(item.target);
  row.kind = "command";
  row.detail = cut(firstLine(command), 72);
  const code = typeof item.exitCode === "number" ? item.exitCode : null;
  if (code !== null && code !== 0) row.meta.push(`Код возврата: ${code}`);
  if (typeof item.durationMs === "number") row.meta.push(formatDuration(item.durationMs / 1000));
  if (row.state === "live") row.label = `Выполняется ${programName(command)}`.trim();
  else if (row.state === "done") row.label = "Выполнил";
  else if (row.state === "cancelled") row.label = ROW_TEXTS.stopped;
  else if (declined(item)) row.label = ROW_TEXTS.declined;
  else if (item.timedOut) row.label = "Команда остановлена по таймауту";
  else row.label = code !== null && code !== 0 ? `Команда завершилась с ошибкой (код ${code})` : "Команда завершилась с ошибкой";
  if (command) row.sections.push({ title: ROW_TEXTS.commandSection, body: command });
  if (text(item.output)) row.sections.push({ title: ROW_TEXTS.outputSection, body: text(item.output) });
  if (row.state === "failed") row.error = errorOf(item) || undefined;
  return row;
}

function quoted(value: string, max = 80): string {
  return `«${cut(value, max)}»`;
}

function matchCount(output: string): number | null {
  try {
    const parsed = JSON.parse(output) as Record<string, unknown>;
    for (const key of ["count", "total", "matches"]) {
      const value = parsed[key];
      if (typeof value === "number") return value;
      if (Array.isArray(value)) return value.length;
    }
  } catch {
    // Plain text: one match per non-empty line.
  }
  const lines = output.split("\n").filter((line) => line.trim() !== "");
  return output.trim() === "" ? null : lines.length;
}

function searchLabel(item: ExecItem, state: RowState): string {
  if (state === "live") return "Ищет";
  const output = text(item.output);
  const count = matchCount(output);
  if (count === 0 || /ничего не найдено|no matches/i.test(output)) return "Ничего не найдено";
  if (count !== null) return `Нашёл ${counted(count, "совпадение", "совпадения", "совпадений")}`;
  return "Искал";
}

function planRow(item: ExecItem, row: Row): void {
  const args = item.args ?? {};
  const steps = Array.isArray(args.plan) ? (args.plan as Record<string, unknown>[]) : [];
  const done = steps.filter((step) => step?.status === "completed").length;
  if (row.state === "live") row.label = "Обновляет план";
  else if (row.state === "done") row.label = steps.length > 0 ? `Обновил план: ${done}/${counted(steps.length, "этап", "этапа", "этапов")}` : "Обновил план";
  if (steps.length > 0) {
    const mark = (status: unknown) => (status === "completed" ? "✓" : status === "in_progress" || status === "inProgress" ? "→" : "·");
    row.sections.push({ title: "Этапы", body: steps.map((step) => `${mark(step?.status)} ${text(step?.step) || text(step?.title)}`).join("\n") });
  } else if (text(args.explanation)) row.sections.push({ title: "Причина изменения", body: text(args.explanation) });
}

function toolsLoadRow(item: ExecItem, row: Row): void {
  const args = item.args ?? {};
  const names = Array.isArray(args.names) ? args.names.filter((n): n is string => typeof n === "string") : [];
  const query = text(args.query);
  if (names.length > 0) {
    const rest = names.length - 4;
    row.entity = names.slice(0, 4).join(", ") + (rest > 0 ? ` +${rest}` : "");
    row.label = row.state === "live" ? "Загружает инструменты" : "Загрузил инструменты:";
  } else {
    if (query) row.entity = quoted(query);
    row.label = row.state === "live" ? "Ищет инструменты" : "Искал инструменты";
  }
}

function webSearchRow(item: ExecItem, row: Row): void {
  const query = text(item.args?.query) || text(item.target);
  if (query) row.entity = quoted(query);
  row.label = row.state === "live" ? "Ищет в интернете" : "Искал";
  try {
    const parsed = JSON.parse(text(item.output)) as { results?: { title?: string; url?: string }[] };
    const lines = (parsed.results ?? []).slice(0, 8).map((r) => {
      let host = "";
      try {
        host = new URL(text(r.url)).host;
      } catch {
        host = text(r.url);
      }
      return `${text(r.title)} — ${host}`;
    });
    if (lines.length > 0) row.sections.push({ title: "Источники", body: lines.join("\n") });
  } catch {
    // No structured sources.
  }
}

// The research part of an item, when its result was accepted.
function researchOf(item: ExecItem): { evidence: boolean; summary: string; limitations: string[] } | null {
  const research = item.research as { evidence?: unknown; summary?: unknown; limitations?: unknown } | undefined;
  if (!research || typeof research !== "object" || typeof research.summary !== "string") return null;
  const limitations = Array.isArray(research.limitations) ? research.limitations.filter((l): l is string => typeof l === "string") : [];
  return { evidence: research.evidence === true, summary: research.summary, limitations };
}

// A research row shows the researcher's summary and limitations only for an
// accepted result; anything else it returned is not shown as findings.
function webResearchRow(item: ExecItem, row: Row): void {
  const args = item.args ?? {};
  const goal = text(args.goal) || text(args.query) || text(item.target);
  if (goal) row.entity = quoted(goal);
  const research = researchOf(item);
  if (row.state === "live") row.label = RESEARCH_LABELS.live;
  else if (row.state === "done") row.label = research && !research.evidence ? RESEARCH_LABELS.insufficient : RESEARCH_LABELS.done;
  else row.label = failureLabel(item, row.state, RESEARCH_LABELS.infinitive);
  if (row.state !== "done" || !research) return;
  row.sections.push({ title: RESEARCH_LABELS.summary, body: research.summary });
  if (research.limitations.length > 0) row.sections.push({ title: RESEARCH_LABELS.limitations, body: research.limitations.join("\n") });
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

function changeMeta(item: ExecItem, kind: ToolKind): string[] {
  const diff = text(item.change?.diff);
  let added = item.change?.added;
  let removed = item.change?.removed;
  if (added === undefined && diff) {
    const lines = diff.split("\n");
    added = lines.filter((l) => l.startsWith("+") && !l.startsWith("+++")).length;
    removed = lines.filter((l) => l.startsWith("-") && !l.startsWith("---")).length;
  }
  if (added === undefined) return [];
  return kind === "edit" ? [`+${added}`, `−${removed ?? 0}`] : [`+${added}`];
}

function serverRow(item: ExecItem, row: Row): Row {
  const label = text(item.serverLabel);
  const tool = text(item.command);
  row.kind = "server";
  if (row.state === "live") row.label = `Используется: ${label ? `${label}: ` : ""}${text(item.toolTitle) || tool}`;
  else if (row.state === "done") row.label = label ? `${label} · ${tool}` : ROW_TEXTS.toolUsed;
  else {
    const head = row.state === "cancelled" ? ROW_TEXTS.stopped : declined(item) ? ROW_TEXTS.declined : ROW_TEXTS.failedPrefix;
    row.label = label ? `${head}: ${label}` : head;
  }
  if (row.state === "failed" || row.state === "cancelled") failedSections(item, row);
  else if (row.state === "done") row.sections.push({ title: ROW_TEXTS.result, body: resultText(item.output, tool) });
  return row;
}

function phaseRow(item: ExecItem, row: Row): Row {
  const phase = item.phase === "review" ? "review" : "contract";
  const labels = PHASE_LABELS[phase];
  row.kind = "phase";
  row.label = row.state === "live" ? labels.live : row.state === "done" ? labels.done : labels.failed;
  const summary = text(item.summary);
  if (summary) row.sections.push({ title: labels.section, body: summary });
  if (text(item.text)) row.sections.push({ title: ROW_TEXTS.reasoningSection, body: text(item.text) });
  return row;
}

function reasoningRow(item: ExecItem, row: Row): Row {
  row.kind = "reasoning";
  row.label = reasoningLabel(row.state === "live");
  if (typeof item.tokens === "number") row.meta.push(`≈${counted(item.tokens, "токен", "токена", "токенов")}`);
  if (text(item.text)) row.sections.push({ title: ROW_TEXTS.reasoningSection, body: text(item.text) });
  return row;
}

// The row of an item; `live` is true while its run streams. A call that
// waits for the user's approval says so rather than what it will do.
export function rowOf(item: ExecItem, live: boolean): Row {
  const row = itemRow(item, live);
  if (row.state === "live" && awaitsApproval(item)) row.label = ROW_TEXTS.waitingApproval;
  return row;
}

function itemRow(item: ExecItem, live: boolean): Row {
  const state: RowState = item.kind === "reasoning" && item.status === undefined ? (live ? "live" : "done") : rowState(item, live);
  const row: Row = { id: item.id, kind: item.kind, state, label: "", meta: [], sections: [] };
  if (item.kind === "reasoning") return reasoningRow(item, row);
  if (item.kind === "phase") return phaseRow(item, row);
  if (item.kind === "steering") {
    row.label = ROW_TEXTS.steering;
    if (text(item.summary)) row.entity = text(item.summary);
    return row;
  }
  if (item.kind === "question") {
    row.label = ROW_TEXTS.question;
    if (text(item.summary)) row.entity = text(item.summary);
    return row;
  }
  if (item.kind === "progress") {
    row.label = text(item.summary) || text(item.text);
    return row;
  }
  if (item.kind === "command") return commandRow(item, row);
  const tool = text(item.command);
  const rule = toolRule(tool);
  if (!rule) return serverRow(item, row);
  row.kind = rule.kind;
  if (rule.kind === "command") return commandRow(item, row);
  if (rule.verbs) {
    row.label = state === "live" ? rule.verbs.live : state === "done" ? rule.verbs.done : failureLabel(item, state, rule.verbs.infinitive);
  }
  const args = item.args ?? {};
  const path = text(args.path) || text(args.file_path) || text(args.directory) || text(item.target);
  switch (rule.kind) {
    case "tools":
      toolsLoadRow(item, row);
      break;
    case "search": {
      const query = text(args.query) || text(args.pattern) || text(item.target);
      if (query) row.entity = quoted(query);
      if (state === "live" || state === "done") row.label = searchLabel(item, state);
      else row.label = failureLabel(item, state, "найти");
      if (state === "done" && text(item.output)) row.sections.push({ title: "Найдено", body: text(item.output) });
      break;
    }
    case "web-search":
      if (state === "live" || state === "done") webSearchRow(item, row);
      else row.label = failureLabel(item, state, "найти в интернете");
      break;
    case "web-research":
      webResearchRow(item, row);
      break;
    case "web-fetch": {
      const url = text(args.url) || text(item.target);
      if (url) {
        row.entity = hostOf(url);
        row.sections.push({ title: "Адрес", body: url });
      }
      if (state === "done" && text(item.output)) row.sections.push({ title: "Содержимое", body: resultText(item.output, tool) });
      break;
    }
    case "plan":
      planRow(item, row);
      if (state === "failed" || state === "cancelled") row.label = failureLabel(item, state, "обновить план");
      break;
    case "write":
    case "edit":
      if (path) row.entity = path;
      row.meta.push(...changeMeta(item, rule.kind));
      break;
    default:
      if (PATH_KINDS.has(rule.kind) && path) row.detail = path;
      else if (item.target) row.entity = item.target;
  }
  if (state === "failed" || state === "cancelled") failedSections(item, row);
  else if (state === "done" && rule.kind !== "web-research") {
    // The summary line of a result stands for it; rows that show no result
    // of their own still show the summary.
    const summary = text(item.summary);
    if (!PATH_KINDS.has(rule.kind) && !["search", "web-search", "web-fetch", "plan"].includes(rule.kind)) {
      row.sections.push({ title: ROW_TEXTS.result, body: summary || resultText(item.output, tool) });
    } else if (summary) row.sections.push({ title: ROW_TEXTS.result, body: summary });
  }
  return row;
}

export type { RowSection };
