// Web-view error reporting: uncaught errors, unhandled rejections and
// render failures caught by the boundary go to the native error log,
// prefixed with where they happened. At most 50 per page load; a failing
// report is dropped, never reported again; without the native log nothing
// is sent.
import { desktopBridge } from "../bridge/install";
import { commandBound } from "../invoke";

export const MAX_REPORTS = 50;
const STACK_LINES = 8;
const COMPONENT_LINES = 3;

export type ReportPlace = { kind: "window" } | { kind: "promise" } | { kind: "render"; step: string; componentStack?: string };

function nonEmptyLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== "");
}

export function placePrefix(place: ReportPlace): string {
  if (place.kind !== "render") return `[${place.kind}] `;
  const lines = nonEmptyLines(place.componentStack ?? "")
    .slice(0, COMPONENT_LINES)
    .map((line) => line.trim());
  return `[render ${[place.step, ...lines].join("\n")}] `;
}

// "Name: message" and the first eight lines of the stack; a value that is
// not an error gives its plain text.
export function describeError(error: unknown): string {
  if (!(error instanceof Error)) {
    if (typeof error === "string") return error;
    try {
      return JSON.stringify(error) ?? String(error);
    } catch {
      return String(error);
    }
  }
  const head = `${error.name}: ${error.message}`;
  let lines = nonEmptyLines(error.stack ?? "");
  // V8 starts the stack with the same "Name: message" line.
  if (lines.length > 0 && lines[0] === head) lines = lines.slice(1);
  return [head, ...lines.slice(0, STACK_LINES)].join("\n");
}

export function formatReport(place: ReportPlace, error: unknown): string {
  return placePrefix(place) + describeError(error);
}

type ReportListener = (place: ReportPlace["kind"]) => void;
const listeners = new Set<ReportListener>();
let sent = 0;

// Telemetry counts reports through this hook.
export function onErrorReported(listener: ReportListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function reportError(place: ReportPlace, error: unknown): void {
  for (const listener of [...listeners]) {
    try {
      listener(place.kind);
    } catch {
      // A counter's failure changes nothing here.
    }
  }
  if (sent >= MAX_REPORTS) return;
  const bridge = desktopBridge();
  // A build whose native side has no error log yet is not asked.
  if (!bridge || !commandBound("webview_error_log")) return;
  sent += 1;
  try {
    const result = bridge.logWebviewError(formatReport(place, error));
    if (result && typeof result.catch === "function") result.catch(() => {});
  } catch {
    // Reporting must never raise a new error.
  }
}

let installed = false;

// Reports the page's uncaught errors and unhandled rejections.
export function installErrorReporting(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => reportError({ kind: "window" }, event.error ?? event.message));
  window.addEventListener("unhandledrejection", (event) => reportError({ kind: "promise" }, event.reason));
}

export function resetReportsForTests(): void {
  sent = 0;
}
