// Bounds for the texts the inspector hands to the application. Every cut
// keeps the text's start; a clipped text ends in "…" and stays within its
// limit by giving up three characters for the mark, as the descriptions of
// elements, styles and attributes all do.

/** Text longer than `limit` becomes its first `limit - 3` characters and "…". */
export function clip(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit - 3)}…` : text;
}

/** White-space runs collapsed to one space, trimmed, then clipped to 300. */
export function renderedText(text: string): string {
  return clip(text.replace(/\s+/g, " ").trim(), 300);
}

/** The first `count` lines of a stack trace. */
export function firstLines(text: string, count: number): string {
  return text.split("\n").slice(0, count).join("\n");
}

export const MESSAGE_LIMIT = 2000;
export const STACK_LINES = 8;
export const HTML_LIMIT = 1500;
export const CLASS_TEXT_LIMIT = 300;
