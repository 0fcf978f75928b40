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
  | { command: "project_authorize_command"; args: { path: string; command: string; timeoutSecs: number } }
  | { command: "project_authorize_job"; args: { request: JobRequest } };

export type Formed = { ok: true; request: PermitRequest } | { ok: false; error: string };

function timeoutOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 1 ? Math.floor(value) : DEFAULT_TIMEOUT_SECONDS;
}

// The permit request of a command tool call in the chat's project folder.
export function permitRequest(toolName: string, args: Record<string, unknown>, folder: string | null | undefined): Formed {
  const command = typeof args.command === "string" ? args.command : "";
  if (!folder || command.trim() === "") return { ok: false, error: NO_FOLDER_OR_COMMAND };
  const timeoutSecs = timeoutOf(args.timeout_seconds);
  if (toolName === JOB_TOOL) {
    const mode = typeof args.mode === "string" ? args.mode : "command";
    const readyUrl = typeof args.ready_url === "string" ? args.ready_url : null;
    return { ok: true, request: { command: "project_authorize_job", args: { request: { path: folder, command, timeoutSecs, mode, readyUrl } } } };
  }
  return { ok: true, request: { command: "project_authorize_command", args: { path: folder, command, timeoutSecs } } };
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
