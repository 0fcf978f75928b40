// How console arguments, rejection reasons and thrown values become text.
// Page values may be anything: cyclic, without a prototype, or with
// throwing getters, so every step falls back instead of throwing.

function isErrorObject(value: unknown): value is Error {
  if (value instanceof Error) return true;
  // Errors from another realm (a frame, the other script world) fail the
  // instanceof test but keep their built-in tag.
  try {
    return Object.prototype.toString.call(value) === "[object Error]";
  } catch {
    return false;
  }
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** An error as "name: message"; text as is; anything else as JSON or its text form. */
export function describeValue(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    if (isErrorObject(value)) return `${value.name}: ${value.message}`;
    const json = JSON.stringify(value);
    return json === undefined ? plainText(value) : json;
  } catch {
    return plainText(value);
  }
}

/** The stack text of an error object, or empty text for anything else. */
export function stackOf(value: unknown): string {
  try {
    if (isErrorObject(value) && typeof value.stack === "string") return value.stack;
  } catch {
    // A throwing stack getter leaves the entry without a stack.
  }
  return "";
}

/** Console arguments described one by one and joined by single spaces,
 *  with the stack of the first error among them. */
export function describeArguments(args: readonly unknown[]): { message: string; stack: string } {
  const message = args.map(describeValue).join(" ");
  const firstError = args.find(isErrorObject);
  return { message, stack: firstError === undefined ? "" : stackOf(firstError) };
}
