// Writing the activity markup of an assistant message: activity items,
// reasoning, usage records and resets, and the escaper that keeps model text
// from ever forming one of our tags. The reader in ./read is its other half.

// JSON inside markup never holds "<", ">" or "&", so no value can close its
// tag early, and never a line or paragraph separator, which some consumers
// treat as line ends.
export function markupJson(value: unknown): string {
  return JSON.stringify(value).replace(/[<>&\u2028\u2029]/g, (ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

export function execMarkup(item: Record<string, unknown>): string {
  return `<zendrik-exec>${markupJson(item)}</zendrik-exec>`;
}

export function usageMarkup(usage: Record<string, unknown>): string {
  return `<zendrik-usage>${markupJson(usage)}</zendrik-usage>`;
}

export function resetMarkup(count: number): string {
  return `<zendrik-reset>${Math.max(0, Math.floor(count))}</zendrik-reset>`;
}

export function thinkMarkup(reasoning: string): string {
  return `<think>${escapeModelText(reasoning)}</think>`;
}

// Tag names that model text may not form, opening or closing. The reset tag
// is included: the reader acts on it, so model text that spelled one out
// would void part of the reply.
const GUARDED = ["think", "zendrik-exec", "zendrik-progress", "zendrik-usage", "zendrik-plan", "zendrik-reset"];
const GUARDED_TAG = new RegExp(`<(/?(?:${GUARDED.join("|")}))>`, "g");
const PATTERNS = GUARDED.flatMap((name) => [`<${name}>`, `</${name}>`]);

export function escapeModelText(text: string): string {
  return text.replace(GUARDED_TAG, "&lt;$1&gt;");
}

// Length of the tail of `text` that could still grow into a guarded tag.
// Every tag holds "<" only at its start, so only the last "<" can begin one.
function pendingTail(text: string): number {
  const at = text.lastIndexOf("<");
  if (at < 0) return 0;
  const tail = text.slice(at);
  return PATTERNS.some((pattern) => pattern.length > tail.length && pattern.startsWith(tail)) ? tail.length : 0;
}

// Streams model text through the escape rule: a possible tag start at the
// end of a chunk is held back until the next chunk decides it. The output of
// all pushes and the final flush equals escapeModelText of the whole text,
// wherever the chunks were cut.
export class ModelTextEscaper {
  private held = "";

  push(chunk: string): string {
    const text = this.held + chunk;
    const keep = pendingTail(text);
    this.held = text.slice(text.length - keep);
    return escapeModelText(text.slice(0, text.length - keep));
  }

  // The held tail never became a tag: it is plain text.
  flush(): string {
    const rest = this.held;
    this.held = "";
    return rest;
  }
}

// Writes one assistant message as a model streams it: reasoning inside
// <think>, text outside, both escaped; activity items, usage and resets
// between them. Counts the text characters of the current attempt so that a
// retried attempt can void exactly what it showed.
export class AssistantMarkupWriter {
  private readonly text = new ModelTextEscaper();
  private readonly reasoning = new ModelTextEscaper();
  private inThink = false;
  private attemptCharacters = 0;

  reasoningDelta(chunk: string): string {
    let out = this.inThink ? "" : this.leaveText() + "<think>";
    this.inThink = true;
    out += this.reasoning.push(chunk);
    return out;
  }

  textDelta(chunk: string): string {
    const out = this.closeThink() + this.text.push(chunk);
    this.count(out);
    return out;
  }

  item(item: Record<string, unknown>): string {
    return this.settle() + execMarkup(item);
  }

  usage(usage: Record<string, unknown>): string {
    return this.settle() + usageMarkup(usage);
  }

  // A new model attempt starts: its text is counted from here.
  beginAttempt(): string {
    const out = this.settle();
    this.attemptCharacters = 0;
    return out;
  }

  // The current attempt's text is void (the attempt is retried).
  resetAttempt(): string {
    const out = this.settle();
    const count = this.attemptCharacters;
    this.attemptCharacters = 0;
    return count > 0 ? out + resetMarkup(count) : out;
  }

  // Closes whatever is open; the message is complete.
  end(): string {
    return this.settle();
  }

  private settle(): string {
    return this.closeThink() + this.leaveText();
  }

  private leaveText(): string {
    const out = this.text.flush();
    this.count(out);
    return out;
  }

  private closeThink(): string {
    if (!this.inThink) return "";
    this.inThink = false;
    return this.reasoning.flush() + "</think>";
  }

  // The reader voids code points, so they are what is counted.
  private count(out: string): void {
    for (const _ of out) this.attemptCharacters += 1;
  }
}

// --- Activity items -------------------------------------------------------

const TARGET_KEYS = [
  "path", "file_path", "filepath", "filename", "file", "url", "uri", "address", "query", "pattern",
  "search", "q", "directory", "dir", "folder", "name", "command", "libraryName", "id",
];

// The argument an activity row names: the first of the usual keys that holds
// a non-blank string.
export function activityTarget(args: Record<string, unknown>): string | undefined {
  for (const key of TARGET_KEYS) {
    const value = args[key];
    if (typeof value === "string" && value.trim() !== "") return Array.from(value).slice(0, 200).join("");
  }
  return undefined;
}

const ARG_VALUE_LIMIT = 160;
const ARGS_LIMIT = 600;

// The arguments shown with an item: long string values are shortened with
// their length noted, and entries are kept in order while the whole object
// stays within its size.
export function activityArgs(args: Record<string, unknown>): Record<string, unknown> {
  const shown: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    let short = value;
    if (typeof value === "string") {
      const chars = Array.from(value);
      if (chars.length > ARG_VALUE_LIMIT) short = `${chars.slice(0, ARG_VALUE_LIMIT).join("")}… (${chars.length} chars)`;
    } else if (value !== null && typeof value === "object") {
      const text = JSON.stringify(value) ?? "";
      if (text.length > ARG_VALUE_LIMIT) short = `${text.slice(0, ARG_VALUE_LIMIT)}… (${text.length} chars)`;
    }
    shown[key] = short;
    if (JSON.stringify(shown).length > ARGS_LIMIT) {
      delete shown[key];
      break;
    }
  }
  return shown;
}

export interface PhaseItem {
  id: string;
  kind: "phase";
  phase: "contract" | "review";
  command: "zendrik_phase";
  status: "inProgress" | "completed";
  summary: string;
}

// A control phase shown as an activity row; its summary is at most 16 lines
// of at most 240 characters.
export function phaseItem(id: string, phase: "contract" | "review", status: "inProgress" | "completed", summary: string): PhaseItem {
  const lines = summary
    .split("\n")
    .slice(0, 16)
    .map((line) => Array.from(line).slice(0, 240).join(""));
  return { id, kind: "phase", phase, command: "zendrik_phase", status, summary: lines.join("\n") };
}
