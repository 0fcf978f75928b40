// The activity item a tool call shows in the run's activity: what it acts
// on, a short form of its arguments and the start of its output. Lengths
// are UTF-16 code units (JavaScript string length); cuts never split a
// surrogate pair.
import type { ActivityItem, ToolReceipt, ToolWorkItem } from "../types";
import { firstUnits } from "./receipts";
import { parseCommandText } from "../project/run-command";
import { receiptSummary, researchItem, resultTextOf } from "./summary";

export const TARGET_UNITS = 200;
export const ARG_VALUE_UNITS = 160;
export const ARGS_UNITS = 600;
export const OUTPUT_UNITS = 1200;

// The arguments that name what a call acts on, first match wins.
const TARGET_KEYS = [
  "path",
  "file_path",
  "filepath",
  "filename",
  "file",
  "url",
  "uri",
  "address",
  "query",
  "pattern",
  "search",
  "q",
  "directory",
  "dir",
  "folder",
  "name",
  "command",
  "libraryName",
  "id",
];

const COMMAND_TOOLS = new Set(["project_run_command", "project_job_start"]);

export function activityTarget(args: Record<string, unknown>): string | undefined {
  for (const key of TARGET_KEYS) {
    const value = args[key];
    if (typeof value === "string" && value.trim() !== "") return firstUnits(value, TARGET_UNITS);
  }
  return undefined;
}

// A value longer than 160 units (a string's own length, any other value's
// JSON text) becomes its first 160 units and a note of its length.
function shortValue(value: unknown): unknown {
  const text = typeof value === "string" ? value : value !== null && typeof value === "object" ? JSON.stringify(value) : null;
  if (text === null || text.length <= ARG_VALUE_UNITS) return value;
  return `${firstUnits(text, ARG_VALUE_UNITS)}… (${text.length} chars)`;
}

// The arguments as shown: each value shortened, then the keys taken in
// their order while the object's JSON text stays within 600 units; a key
// that would pass the limit is left out and the next ones are still tried,
// so the result is always a whole JSON object.
export function activityArgs(args: Record<string, unknown>): Record<string, unknown> {
  const shown: Record<string, unknown> = {};
  let length = 2; // "{}"
  for (const [key, value] of Object.entries(args)) {
    const short = shortValue(value);
    const json = JSON.stringify(short) as string | undefined;
    if (json === undefined) continue;
    const member = JSON.stringify(key).length + 1 + json.length;
    const added = member + (length > 2 ? 1 : 0);
    if (length + added > ARGS_UNITS) continue;
    shown[key] = short;
    length += added;
  }
  return shown;
}

export function activityOutput(text: string): string {
  return firstUnits(text, OUTPUT_UNITS);
}

// The item of one call: in progress until its receipt, then completed or
// failed (a cancelled call also marked interrupted).
export function toolActivity(item: ToolWorkItem, receipt?: ToolReceipt): ActivityItem {
  const command = item.arguments.command;
  const isCommand = COMMAND_TOOLS.has(item.toolName) && typeof command === "string";
  const shown: ActivityItem = {
    id: item.operationId,
    kind: isCommand ? "command" : "tool",
    command: isCommand ? (command as string) : item.toolName,
    status: receipt === undefined ? "inProgress" : receipt.status === "succeeded" ? "completed" : "failed",
    args: activityArgs(item.arguments),
  };
  const target = activityTarget(item.arguments);
  if (target !== undefined) shown.target = target;
  if (receipt === undefined) return shown;
  const output = receipt.status === "succeeded" ? resultTextOf(item.toolName, receipt.data) : (receipt.error?.message ?? receipt.data);
  // A command's result text is read back into its exit code and output.
  const ran = isCommand && output ? parseCommandText(output) : null;
  if (ran) {
    if (ran.exitCode !== null) shown.exitCode = ran.exitCode;
    if (ran.output) shown.output = activityOutput(ran.output);
  } else if (output) shown.output = activityOutput(output);
  if (receipt.change) shown.change = receipt.change;
  const summary = receiptSummary(item.toolName, item.arguments, receipt);
  if (summary !== undefined) shown.summary = summary;
  const research = researchItem(item.toolName, receipt, activityOutput);
  if (research) {
    shown.research = research;
    shown.output = research.summary;
  }
  if (receipt.status === "cancelled") shown.interrupted = true;
  return shown;
}
