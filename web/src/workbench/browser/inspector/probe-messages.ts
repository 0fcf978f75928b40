// What the inspector accepts from the probe in the page's world. The page
// can dispatch the same events the probe does, so its messages are page
// data: only known fields of the right type are kept, each cut to its
// bound, and everything else is dropped.

import { MESSAGE_LIMIT, STACK_LINES, firstLines } from "./text-cuts";

export type ConsoleLevel = "error" | "warn" | "network";

export interface ProbeEntry {
  level: ConsoleLevel;
  message: string;
  stack: string;
  time: number;
}

export interface ProbeSource {
  components: string[];
  file?: string;
  line?: number;
  column?: number;
  /** The element's creation stack, for the source-map lookup. */
  stack?: string;
}

const LEVELS: readonly string[] = ["error", "warn", "network"];
const MAX_COMPONENTS = 6;
const COMPONENT_NAME_LIMIT = 200;
const FILE_LIMIT = 2000;
// A creation stack passes through a dozen framework frames before the
// page's own; more lines than that are never needed to find it.
const CREATION_STACK_LINES = 40;
const CREATION_STACK_LIMIT = 8000;

function record(data: unknown): Record<string, unknown> | null {
  return typeof data === "object" && data !== null && !Array.isArray(data) ? (data as Record<string, unknown>) : null;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function position(value: unknown): number | undefined {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : undefined;
}

/** A console entry from the probe, or null when its level or message is missing. */
export function probeEntry(data: unknown, now: number): ProbeEntry | null {
  const fields = record(data);
  const level = text(fields?.level);
  const message = text(fields?.message);
  if (fields === null || level === undefined || !LEVELS.includes(level) || message === undefined) return null;
  const time = fields.time;
  return {
    level: level as ConsoleLevel,
    message: message.slice(0, MESSAGE_LIMIT),
    stack: firstLines(text(fields.stack) ?? "", STACK_LINES),
    time: typeof time === "number" && Number.isFinite(time) ? time : now,
  };
}

/** The probe's answer to a source question; a malformed answer is an empty one. */
export function probeSource(data: unknown): ProbeSource {
  const fields = record(data) ?? {};
  const components: string[] = [];
  if (Array.isArray(fields.components)) {
    for (const name of fields.components) {
      if (components.length === MAX_COMPONENTS) break;
      if (typeof name !== "string" || name === "") continue;
      const cut = name.slice(0, COMPONENT_NAME_LIMIT);
      if (!components.includes(cut)) components.push(cut);
    }
  }
  const source: ProbeSource = { components };
  const file = text(fields.file);
  if (file !== undefined && file !== "") {
    source.file = file.slice(0, FILE_LIMIT);
    const line = position(fields.line);
    const column = position(fields.column);
    if (line !== undefined) source.line = line;
    if (column !== undefined) source.column = column;
  }
  const stack = text(fields.stack);
  if (stack !== undefined && stack !== "") {
    source.stack = firstLines(stack, CREATION_STACK_LINES).slice(0, CREATION_STACK_LIMIT);
  }
  return source;
}
