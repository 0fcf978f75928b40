// project_run_command: a command the user permitted once, run by the
// native side from the project root in the system sandbox. Its answer is a
// command record and the text "$ command", the status and the output,
// which the activity view reads back into a command item.
import type { HandlerContext } from "../executor/handlers";
import { commandRequest } from "../approvals/request-form";
import { NO_FOLDER_OR_COMMAND } from "../approvals/texts";
import { errorText, folderForm, NO_PROJECT } from "./common";
import { errorAnswer, UnknownEffect, type ProjectAnswer } from "./answer";
import type { ProjectDeps } from "./files";
import { commandBound, invokeCommand } from "../../../frame/invoke";

export const NO_PERMIT_TEXT = "Системная команда не запущена: требуется отдельное подтверждение.";
export const RUN_UNAVAILABLE = "Запуск системных команд недоступен.";
export const NO_OUTPUT = "(команда ничего не вывела)";
export const SANDBOX_HINT =
  "Изоляция разрешает запись только в папку проекта и во временную папку $TMPDIR (не /tmp). Команда запускается из корня проекта.";
const NOT_STARTED = "command_not_started: ";
const EFFECT_UNKNOWN = "command_effect_unknown: ";

export interface SandboxRecord {
  version: 1;
  backend: "macos-seatbelt" | "linux-bubblewrap";
  network: "disabled";
  write_scope: "project-and-private-scratch";
  environment: "clean";
  descendant_cleanup: "process-group" | "pid-namespace";
}

export interface CommandRecord {
  command: string;
  jobId?: string;
  state?: string;
  outputBytes?: number;
  outputLimit?: number;
  exit_code: number | null;
  timed_out: boolean;
  seconds: number;
  output: string;
  sandbox?: SandboxRecord;
}

// The sandbox description, copied field by field, only when it describes
// a sandbox this interface knows.
export function sandboxOf(value: unknown): SandboxRecord | undefined {
  if (!value || typeof value !== "object") return undefined;
  const s = value as Record<string, unknown>;
  const known =
    s.version === 1 &&
    (s.backend === "macos-seatbelt" || s.backend === "linux-bubblewrap") &&
    s.network === "disabled" &&
    s.write_scope === "project-and-private-scratch" &&
    s.environment === "clean" &&
    (s.descendant_cleanup === "process-group" || s.descendant_cleanup === "pid-namespace");
  if (!known) return undefined;
  return {
    version: 1,
    backend: s.backend as SandboxRecord["backend"],
    network: "disabled",
    write_scope: "project-and-private-scratch",
    environment: "clean",
    descendant_cleanup: s.descendant_cleanup as SandboxRecord["descendant_cleanup"],
  };
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function commandRecord(command: string, answer: unknown): CommandRecord {
  const a = answer && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const record: CommandRecord = {
    command: typeof a.command === "string" ? a.command : command,
    exit_code: finite(a.exit_code) && Number.isInteger(a.exit_code) ? a.exit_code : null,
    timed_out: a.timed_out === true,
    seconds: finite(a.seconds) ? a.seconds : 0,
    output: typeof a.output === "string" ? a.output : "",
  };
  if (typeof a.jobId === "string") record.jobId = a.jobId;
  if (typeof a.state === "string") record.state = a.state;
  if (finite(a.outputBytes)) record.outputBytes = a.outputBytes;
  if (finite(a.outputLimit)) record.outputLimit = a.outputLimit;
  const sandbox = sandboxOf(a.sandbox);
  if (sandbox) record.sandbox = sandbox;
  return record;
}

export function commandText(record: CommandRecord): string {
  const status = record.timed_out
    ? `остановлена по таймауту через ${Math.round(record.seconds)} с`
    : `код выхода ${record.exit_code ?? "—"}, ${record.seconds.toFixed(1)} с`;
  let text = `$ ${record.command}\n(${status})\n\n${record.output === "" ? NO_OUTPUT : record.output}`;
  if (record.output.includes("Operation not permitted") || record.output.includes("Read-only file system")) text += `\n\n${SANDBOX_HINT}`;
  return text;
}

export function commandSucceeded(record: CommandRecord): boolean {
  return record.command.trim() !== "" && (record.state === undefined || record.state === "succeeded") && record.exit_code === 0 && !record.timed_out;
}

// The permit handed over with the approval: the one-time string, or a
// record of it with the folder it was issued for.
function permitFor(permit: unknown, folder: string): string | null {
  if (typeof permit === "string" && permit !== "") return permit;
  if (permit && typeof permit === "object") {
    const p = permit as { permit?: unknown; path?: unknown };
    if (typeof p.permit !== "string" || p.permit === "") return null;
    if (typeof p.path === "string" && folderForm(p.path) !== folderForm(folder)) return null;
    return p.permit;
  }
  return null;
}

export async function runCommand(deps: ProjectDeps, args: Record<string, unknown>, context: HandlerContext): Promise<ProjectAnswer> {
  const folder = deps.folderOf(context);
  if (!folder || folder.trim() === "") return errorAnswer(NO_PROJECT);
  const request = commandRequest(args, folder);
  if (!request) return errorAnswer(NO_FOLDER_OR_COMMAND);
  const permit = permitFor(context.permit, folder);
  if (!permit) return errorAnswer(NO_PERMIT_TEXT);
  if (!(deps.bound ?? commandBound)("project_run_command")) return errorAnswer(RUN_UNAVAILABLE);
  let answer: unknown;
  try {
    answer = await (deps.invoke ?? invokeCommand)("project_run_command", { ...request, permit });
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith(NOT_STARTED)) return errorAnswer(text.slice(NOT_STARTED.length));
    throw new UnknownEffect(text.startsWith(EFFECT_UNKNOWN) ? text.slice(EFFECT_UNKNOWN.length) : text);
  }
  const record = commandRecord(request.command, answer);
  const text = commandText(record);
  return { text, isError: !commandSucceeded(record), structured: record as unknown as Record<string, unknown> };
}

export interface ParsedCommand {
  command: string;
  exitCode: number | null;
  seconds: number | null;
  timedOut: boolean;
  output: string;
}

const STATUS = /^\((?:код выхода (-?\d+|—), (\d+(?:\.\d+)?) с|остановлена по таймауту через (\d+) с)\)$/;

// A command result text read back: the command, the exit code, the
// seconds or the time-out, and the output (without the sandbox hint).
export function parseCommandText(text: string): ParsedCommand | null {
  if (!text.startsWith("$ ")) return null;
  const lines = text.split("\n");
  let statusAt = -1;
  for (let k = 1; k < lines.length; k += 1) {
    if (STATUS.test(lines[k]) && lines[k + 1] === "") {
      statusAt = k;
      break;
    }
  }
  if (statusAt < 0) return null;
  const status = STATUS.exec(lines[statusAt]) as RegExpExecArray;
  const command = lines.slice(0, statusAt).join("\n").slice(2);
  let output = lines.slice(statusAt + 2).join("\n");
  if (output.endsWith(`\n\n${SANDBOX_HINT}`)) output = output.slice(0, -(SANDBOX_HINT.length + 2));
  if (output === NO_OUTPUT) output = "";
  const timedOut = status[3] !== undefined;
  return {
    command,
    exitCode: status[1] !== undefined && status[1] !== "—" ? Number(status[1]) : null,
    seconds: timedOut ? Number(status[3]) : Number(status[2]),
    timedOut,
    output,
  };
}
