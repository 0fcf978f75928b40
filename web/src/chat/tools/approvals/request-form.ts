// The request form of a command permit: one function turns a command tool
// call (a run of project_run_command or a start of project_job_start) into
// the arguments of the permit command, and one asks the native side for the
// permit. A refused permit is the command's failure, never an approval.
import { commandBound, invokeCommand } from "../../../frame/invoke";
import { NO_FOLDER_OR_COMMAND, NO_PERMIT, PERMIT_UNAVAILABLE } from "./texts";

export const JOB_TOOL = "project_job_start";
export const COMMAND_TOOLS: ReadonlySet<string> = new Set(["project_run_command", JOB_TOOL]);
export const DEFAULT_TIMEOUT_SECONDS = 120;

export interface JobRequest {
  path: string;
  command: string;
  timeoutSecs: number;
  mode: string;
  readyUrl: string | null;
}

export type PermitRequest =
  | { command: "project_authorize_command"; args: CommandRequest }
  | { command: "project_authorize_job"; args: { request: JobRequest } };

export type Formed = { ok: true; request: PermitRequest } | { ok: false; error: string };

export const COMMAND_TIMEOUT = { min: 5, max: 900 } as const;
export const JOB_TIMEOUT = { min: 5, max: 28_800 } as const;
// Models name the command differently; the first of these holding text wins.
const COMMAND_NAMES = ["command", "cmd", "script", "shell"];

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;
const clamp = (value: number, range: { min: number; max: number }) => Math.min(range.max, Math.max(range.min, Math.floor(value)));

export interface CommandRequest {
  path: string;
  command: string;
  timeoutSecs: number;
}

// A command run: the first non-blank command argument, trimmed, and the
// time-out (timeout_seconds, else timeout) floored and clamped to 5..900
// seconds, 120 when neither is a positive number.
export function commandRequest(args: Record<string, unknown>, folder: string | null | undefined): CommandRequest | null {
  const named = COMMAND_NAMES.map((name) => args[name]).find((value) => typeof value === "string" && value.trim() !== "");
  const command = typeof named === "string" ? named.trim() : "";
  if (!folder || command === "") return null;
  const given = [args.timeout_seconds, args.timeout].find(positive);
  return { path: folder, command, timeoutSecs: given === undefined ? DEFAULT_TIMEOUT_SECONDS : clamp(given, COMMAND_TIMEOUT) };
}

// A background job: the command as given (not blank), the time-out floored
// and clamped to 5..28,800 seconds (120 when absent or zero), its mode and
// the address that tells it is ready.
export function jobRequest(args: Record<string, unknown>, folder: string | null | undefined): JobRequest | null {
  const command = typeof args.command === "string" ? args.command : "";
  if (!folder || command.trim() === "") return null;
  const timeoutSecs = positive(args.timeout_seconds) ? clamp(args.timeout_seconds, JOB_TIMEOUT) : DEFAULT_TIMEOUT_SECONDS;
  const mode = typeof args.mode === "string" && args.mode !== "" ? args.mode : "command";
  const readyUrl = typeof args.ready_url === "string" && args.ready_url !== "" ? args.ready_url : null;
  return { path: folder, command, timeoutSecs, mode, readyUrl };
}

// The permit request of a command tool call in the chat's project folder.
export function permitRequest(toolName: string, args: Record<string, unknown>, folder: string | null | undefined): Formed {
  if (toolName === JOB_TOOL) {
    const request = jobRequest(args, folder);
    return request ? { ok: true, request: { command: "project_authorize_job", args: { request } } } : { ok: false, error: NO_FOLDER_OR_COMMAND };
  }
  const request = commandRequest(args, folder);
  return request ? { ok: true, request: { command: "project_authorize_command", args: request } } : { ok: false, error: NO_FOLDER_OR_COMMAND };
}

// The command, folder and time-out a permit request is for (the command
// dialog shows them).
export function requestShown(request: PermitRequest): { command: string; folder: string; timeoutSecs: number } {
  const r = request.command === "project_authorize_job" ? request.args.request : request.args;
  return { command: r.command, folder: r.path, timeoutSecs: r.timeoutSecs };
}

export type Permit = { ok: true; permit: string } | { ok: false; error: string };
export type Invoke = (command: string, args: object) => Promise<unknown>;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return NO_PERMIT;
}

// Asks the native side for the one-time permit of `request`.
export async function issuePermit(request: PermitRequest, invoke?: Invoke): Promise<Permit> {
  if (!invoke && !commandBound(request.command)) return { ok: false, error: PERMIT_UNAVAILABLE };
  try {
    const answer = await (invoke ?? invokeCommand)(request.command, request.args);
    if (typeof answer !== "string" || answer === "") return { ok: false, error: NO_PERMIT };
    return { ok: true, permit: answer };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
