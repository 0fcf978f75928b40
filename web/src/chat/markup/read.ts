// Reading the activity markup inside an assistant message: the content is
// cut into plain text, reasoning, activity items, the task list, usage
// records and resets. A tag that is still open at the end (a reply that is
// streaming) takes the rest of the content.

export type MarkupSegmentKind = "text" | "think" | "exec" | "progress" | "usage" | "reset";

export interface MarkupSegment {
  kind: MarkupSegmentKind;
  // The raw text between the tags (or of the plain text).
  body: string;
  // False for a tag whose closing tag has not arrived yet.
  closed: boolean;
}

const TAGS: ReadonlyArray<readonly [string, MarkupSegmentKind]> = [
  ["think", "think"],
  ["zendrik-exec", "exec"],
  ["zendrik-progress", "progress"],
  ["zendrik-usage", "usage"],
  ["zendrik-reset", "reset"],
];

const OPENING = /<(think|zendrik-exec|zendrik-progress|zendrik-usage|zendrik-reset)>/g;

export function splitMarkup(content: string): MarkupSegment[] {
  const segments: MarkupSegment[] = [];
  const pushText = (text: string) => {
    if (text === "") return;
    const last = segments[segments.length - 1];
    if (last?.kind === "text") last.body += text;
    else segments.push({ kind: "text", body: text, closed: true });
  };
  let at = 0;
  OPENING.lastIndex = 0;
  for (let match = OPENING.exec(content); match; match = OPENING.exec(content)) {
    pushText(content.slice(at, match.index));
    const tag = match[1];
    const kind = TAGS.find(([name]) => name === tag)![1];
    const start = match.index + match[0].length;
    const closing = `</${tag}>`;
    const end = content.indexOf(closing, start);
    if (end < 0) {
      segments.push({ kind, body: content.slice(start), closed: false });
      return segments;
    }
    segments.push({ kind, body: content.slice(start, end), closed: true });
    at = end + closing.length;
    OPENING.lastIndex = at;
  }
  pushText(content.slice(at));
  return segments;
}

// The visible text segments after applying resets: a reset voids the last
// `count` characters of the text streamed before it. Each entry notes
// whether an activity item came before it.
function textParts(segments: MarkupSegment[]): { text: string; afterActivity: number }[] {
  const parts: { text: string; afterActivity: number }[] = [];
  let activities = 0;
  for (const segment of segments) {
    if (segment.kind === "exec") activities += 1;
    else if (segment.kind === "text") parts.push({ text: segment.body, afterActivity: activities });
    else if (segment.kind === "reset" && segment.closed) {
      let count = Number.parseInt(segment.body.trim(), 10);
      if (!Number.isFinite(count) || count <= 0) continue;
      while (count > 0 && parts.length > 0) {
        const last = parts[parts.length - 1];
        const chars = Array.from(last.text);
        if (chars.length <= count) {
          count -= chars.length;
          parts.pop();
        } else {
          last.text = chars.slice(0, chars.length - count).join("");
          count = 0;
        }
      }
    }
  }
  return parts;
}

// The answer a reader sees, without any markup: the final-answer parts (the
// text written after the last activity item) when they hold anything, else
// every text part; parts are trimmed and joined by blank lines.
export function answerText(content: string): string {
  const parts = textParts(splitMarkup(content));
  const lastActivity = parts.reduce((max, part) => Math.max(max, part.afterActivity), 0);
  const join = (list: typeof parts) =>
    list
      .map((part) => part.text.trim())
      .filter((text) => text !== "")
      .join("\n\n");
  const finalText = join(parts.filter((part) => part.afterActivity === lastActivity));
  return finalText !== "" ? finalText : join(parts);
}

// The activity items of a message, parsed; items that are not JSON objects
// are left out.
export function activityItems(content: string): Record<string, unknown>[] {
  const items: Record<string, unknown>[] = [];
  for (const segment of splitMarkup(content)) {
    if (segment.kind !== "exec" || !segment.closed) continue;
    try {
      const value: unknown = JSON.parse(segment.body);
      if (value && typeof value === "object" && !Array.isArray(value)) items.push(value as Record<string, unknown>);
    } catch {
      // A broken item shows nothing.
    }
  }
  return items;
}
