// How the mascot reads a tool execution: its label, whether it reads,
// writes or checks, and what kind of failure ended it.
import { declined } from "../../chat/activity/rows";
import type { TikkuExec } from "./types";

export const TOOL_LABELS: Record<string, string> = {
  web_search: "Поиск в интернете",
  web_research: "Глубокое исследование",
  web_fetch: "Чтение страницы",
  read_shown_page: "Чтение страницы",
  show_page: "Открытие страницы",
  project_read_file: "Чтение файла",
  project_list_files: "Просмотр папки",
  project_search: "Поиск по проекту",
  project_explore: "Исследование проекта",
  project_write_file: "Запись файла",
  project_edit_file: "Правка файла",
  project_make_dir: "Создание папки",
  filesystem_make_dir: "Создание папки",
  project_run_command: "Выполнение команды",
  plugins_list: "Каталог плагинов",
  plugin_install: "Подключение плагина",
  skill_use: "Открытие навыка",
  skill_save: "Сохранение навыка",
};

export const RUN_COMMAND_LABEL = TOOL_LABELS.project_run_command;

const READING = /read|list|search|fetch|docs|resolve|find|query|get_|snapshot|skill/i;
const WRITING = new Set(["project_write_file", "project_edit_file"]);
const CHECK_WORDS = new Set(["test", "tests", "lint", "eslint", "check", "typecheck", "tsc", "pytest", "jest", "vitest"]);
const CARGO_CHECKS = new Set(["test", "check", "clippy"]);
const UNREACHABLE = /не отвечает|недоступ|не удалось подключ|econnrefused|enotfound|timeout|таймаут|network|сеть/i;
// Errors an edit meets in the ordinary course: the text to replace is not
// (or no longer) in the file.
const EDIT_MISS = /not found|не найден|no match|не совпада|ambiguous|неоднознач/i;
const NOTHING_FOUND = /^(\[\]|\{\}|ничего не найдено\.?|no (matches|results)( found)?\.?|0 (совпадений|matches))?$/i;

const isCommand = (exec: TikkuExec) => exec.kind === "command";
const toolName = (exec: TikkuExec) => (isCommand(exec) ? "project_run_command" : (exec.command ?? ""));

export const toolLabel = (exec: TikkuExec): string | undefined => (isCommand(exec) ? undefined : TOOL_LABELS[toolName(exec)]);

export const isReading = (exec: TikkuExec) => !isCommand(exec) && toolName(exec) !== "plugin_install" && READING.test(toolName(exec));

// The command line a command item or the run-command tool ran.
export function commandLine(exec: TikkuExec): string {
  if (isCommand(exec)) return exec.command ?? "";
  if (toolName(exec) !== "project_run_command") return "";
  const given = exec.input?.command;
  return typeof given === "string" ? given : (exec.target ?? "");
}

// A command that looks like tests or a linter.
export function isCheckCommand(command: string): boolean {
  const words = command.toLowerCase().split(/[\s:;&|/()]+/).filter(Boolean);
  if (words.some((word) => CHECK_WORDS.has(word))) return true;
  const cargo = words.indexOf("cargo");
  return cargo >= 0 && CARGO_CHECKS.has(words[cargo + 1] ?? "");
}

export type ExecOutcome =
  | { kind: "ok" }
  | { kind: "saved"; file: string }
  | { kind: "check"; ok: boolean; command: string }
  | { kind: "nothing-found" }
  | { kind: "plugin"; ok: boolean }
  | { kind: "unreachable"; target: string }
  | { kind: "save-failed"; file: string }
  | { kind: "refused" }
  | { kind: "failed" };

const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

function savedFile(exec: TikkuExec): string {
  const path = exec.input?.path;
  return typeof path === "string" && path !== "" ? path : (exec.target ?? "");
}

// What a finished execution amounts to.
export function execOutcome(exec: TikkuExec): ExecOutcome {
  const name = toolName(exec);
  const output = (exec.output ?? "").trim();
  const command = commandLine(exec);
  const check = command !== "" && isCheckCommand(command);
  if (exec.status === "completed") {
    if (name === "plugin_install") return { kind: "plugin", ok: true };
    if (WRITING.has(name)) return { kind: "saved", file: savedFile(exec) };
    if (check) return { kind: "check", ok: true, command };
    if (isReading(exec) && NOTHING_FOUND.test(output)) return { kind: "nothing-found" };
    return { kind: "ok" };
  }
  if (declined(exec)) return { kind: "refused" };
  if (name === "plugin_install") return { kind: "plugin", ok: false };
  if (UNREACHABLE.test(output)) return { kind: "unreachable", target: exec.cwd ? baseName(exec.cwd) : (toolLabel(exec) ?? RUN_COMMAND_LABEL) };
  if (WRITING.has(name) && !(name === "project_edit_file" && EDIT_MISS.test(output))) return { kind: "save-failed", file: baseName(savedFile(exec)) };
  if (check) return { kind: "check", ok: false, command };
  return { kind: "failed" };
}
