// The messages the console records for what goes wrong in a page. The
// texts are read by the agent, in the language the application talks to
// it in.

import { describeValue, stackOf } from "./values";

export interface RecordedMessage {
  message: string;
  stack: string;
}

function textProperty(target: unknown, name: string): string {
  try {
    const value = (target as Record<string, unknown>)[name];
    return typeof value === "string" ? value : "";
  } catch {
    return "";
  }
}

/** An element that failed to load: its tag and its current source, else
 *  its source, else its link address. */
export function loadFailureMessage(element: Element): string {
  const address =
    textProperty(element, "currentSrc") || textProperty(element, "src") || textProperty(element, "href");
  return `Не загрузился ${element.tagName.toLowerCase()}: ${address}`;
}

/** An uncaught script error with its place when the file is known. */
export function scriptErrorMessage(event: {
  message?: unknown;
  filename?: unknown;
  lineno?: unknown;
  colno?: unknown;
  error?: unknown;
}): RecordedMessage {
  const text = typeof event.message === "string" && event.message !== "" ? event.message : "Ошибка";
  const place =
    typeof event.filename === "string" && event.filename !== ""
      ? ` (${event.filename}:${String(event.lineno)}:${String(event.colno)})`
      : "";
  return { message: text + place, stack: stackOf(event.error) };
}

export function rejectionMessage(reason: unknown): RecordedMessage {
  return {
    message: `Необработанный отказ промиса: ${describeValue(reason)}`,
    stack: stackOf(reason),
  };
}

/** "METHOD address" of a fetch call: the method given with the call, else
 *  the request object's, else GET; the address passed as text, else the
 *  request object's, else the argument's text form. */
export function requestLabel(input: unknown, init: unknown): string {
  const method = textProperty(init, "method") || textProperty(input, "method") || "GET";
  let address = typeof input === "string" ? input : textProperty(input, "url");
  if (address === "") {
    try {
      address = String(input);
    } catch {
      address = "";
    }
  }
  return `${method} ${address}`;
}

export function failedStatusMessage(label: string, status: number): string | null {
  return status >= 400 ? `${label} → ${status}` : null;
}

export function failedRequestMessage(label: string, error: unknown): RecordedMessage {
  return { message: `${label} → ${describeValue(error)}`, stack: "" };
}
