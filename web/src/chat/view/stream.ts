// The streaming renderer: an assistant message's content, as it grows delta
// by delta, turned into the items the thread draws, on the markup reader. A
// message keeps its parse state between deltas, so each delta costs only
// what arrived since the last settled point; a content that no longer
// extends the one seen before (a projection replaced it) is read again from
// the start.
import { splitMarkup } from "../markup/read";

export interface ExecItem {
  // Items written without an id get "item-" + their place among the items.
  id: string;
  // tool, command, phase, steering, progress, question ("tool" when absent)
  kind: string;
  command?: string;
  status?: string;
  output?: string;
  // Set when earlier output was dropped to keep the last characters.
  outputTruncated?: boolean;
  [field: string]: unknown;
}

export interface ProgressTask {
  id: string;
  title: string;
  status: "pending" | "in_progress" | "done";
}

export type RenderItem =
  | { kind: "text"; text: string }
  | { kind: "reasoning"; text: string; closed: boolean }
  | { kind: "exec"; item: ExecItem }
  | { kind: "progress"; tasks: ProgressTask[] }
  | { kind: "usage"; usage: Record<string, unknown> };

// Output merged into an item by its id keeps this many last characters.
export const OUTPUT_TAIL = 2000;
const PHASE_LINES = 16;
const PHASE_LINE_CHARS = 240;
function parseObject(body: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(body);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function lastChars(text: string, count: number): { text: string; cut: boolean } {
  if (text.length <= count) return { text, cut: false };
  const chars = Array.from(text);
  if (chars.length <= count) return { text, cut: false };
  return { text: chars.slice(chars.length - count).join(""), cut: true };
}

// A phase item's summary, held to its line and width limits whatever the
// writer sent.
function phaseSummary(summary: unknown): string {
  if (typeof summary !== "string") return "";
  return summary
    .split("\n")
    .slice(0, PHASE_LINES)
    .map((line) => Array.from(line).slice(0, PHASE_LINE_CHARS).join(""))
    .join("\n");
}

function normalizeItem(raw: Record<string, unknown>, place: number): ExecItem {
  const item: ExecItem = {
    ...raw,
    id: typeof raw.id === "string" ? raw.id : `item-${place}`,
    kind: typeof raw.kind === "string" ? raw.kind : "tool",
  };
  if (item.kind === "phase") item.summary = phaseSummary(item.summary);
  if (typeof item.output === "string") {
    const tail = lastChars(item.output, OUTPUT_TAIL);
    item.output = tail.text;
    if (tail.cut) item.outputTruncated = true;
  }
  return item;
}

function progressTasks(raw: Record<string, unknown>): ProgressTask[] {
  const tasks = Array.isArray(raw.tasks) ? raw.tasks : [];
  const out: ProgressTask[] = [];
  for (const task of tasks) {
    if (!task || typeof task !== "object") continue;
    const { id, title, status } = task as Record<string, unknown>;
    if (typeof title !== "string") continue;
    const known = status === "in_progress" || status === "done" ? status : "pending";
    out.push({ id: typeof id === "string" ? id : String(out.length), title, status: known });
  }
  return out;
}

// The state after the closed part of a content: the items so far, where
// each exec id sits, and how far the content was read.
interface State {
  items: RenderItem[];
  execAt: Map<string, number>;
  // Activity records read so far (names items that carry no id).
  execCount: number;
  progressAt: number;
  // The content up to the end of the last closed tag.
  consumed: number;
}

const emptyState = (): State => ({ items: [], execAt: new Map(), execCount: 0, progressAt: -1, consumed: 0 });

function pushText(items: RenderItem[], text: string): void {
  if (text === "") return;
  const last = items[items.length - 1];
  if (last?.kind === "text") items[items.length - 1] = { kind: "text", text: last.text + text };
  else items.push({ kind: "text", text });
}

// A reset voids the last `count` characters (code points) of the text
// streamed before it; reasoning and activity between are kept.
function applyReset(state: State, body: string): void {
  let count = Number.parseInt(body.trim(), 10);
  if (!Number.isFinite(count) || count <= 0) return;
  const { items } = state;
  for (let i = items.length - 1; i >= 0 && count > 0; i -= 1) {
    const item = items[i];
    if (item.kind !== "text") continue;
    const chars = Array.from(item.text);
    if (chars.length <= count) {
      count -= chars.length;
      items.splice(i, 1);
      shiftPositions(state, i);
    } else {
      items[i] = { kind: "text", text: chars.slice(0, chars.length - count).join("") };
      count = 0;
    }
  }
}

function shiftPositions(state: State, removed: number): void {
  for (const [id, at] of state.execAt) if (at > removed) state.execAt.set(id, at - 1);
  if (state.progressAt > removed) state.progressAt -= 1;
}

function applyExec(state: State, body: string): void {
  const raw = parseObject(body);
  if (!raw) return;
  state.execCount += 1;
  const id = typeof raw.id === "string" ? raw.id : undefined;
  const at = id === undefined ? undefined : state.execAt.get(id);
  if (typeof raw.outputDelta === "string" && id !== undefined) {
    const { outputDelta, ...rest } = raw;
    const before = at === undefined ? undefined : (state.items[at] as { item: ExecItem }).item;
    const joined = lastChars((before?.output ?? "") + outputDelta, OUTPUT_TAIL);
    const merged: ExecItem = { ...(before ?? normalizeItem(rest, state.execCount)), output: joined.text };
    if (joined.cut || before?.outputTruncated) merged.outputTruncated = true;
    placeExec(state, id, at, merged);
    return;
  }
  const item = normalizeItem(raw, state.execCount);
  if (id === undefined) {
    state.items.push({ kind: "exec", item });
    return;
  }
  // A later record of the same item (its status changed) takes its place;
  // output gathered from deltas stays unless the record brings its own.
  const before = at === undefined ? undefined : (state.items[at] as { item: ExecItem }).item;
  const merged: ExecItem = before ? { ...before, ...item, kind: typeof raw.kind === "string" ? raw.kind : before.kind } : item;
  if (before && item.output === undefined && before.output !== undefined) {
    merged.output = before.output;
    if (before.outputTruncated) merged.outputTruncated = true;
  }
  placeExec(state, id, at, merged);
}

function placeExec(state: State, id: string, at: number | undefined, item: ExecItem): void {
  if (at === undefined) {
    state.execAt.set(id, state.items.length);
    state.items.push({ kind: "exec", item });
  } else state.items[at] = { kind: "exec", item };
}

function applyClosed(state: State, kind: string, body: string): void {
  switch (kind) {
    case "think":
      state.items.push({ kind: "reasoning", text: body, closed: true });
      return;
    case "exec":
      applyExec(state, body);
      return;
    case "progress": {
      const raw = parseObject(body);
      if (!raw) return;
      const item: RenderItem = { kind: "progress", tasks: progressTasks(raw) };
      // The task list is one list: a newer one replaces it where it stands.
      if (state.progressAt >= 0) state.items[state.progressAt] = item;
      else {
        state.progressAt = state.items.length;
        state.items.push(item);
      }
      return;
    }
    case "usage": {
      const raw = parseObject(body);
      if (raw) state.items.push({ kind: "usage", usage: raw });
      return;
    }
    case "reset":
      applyReset(state, body);
  }
}

const TAG_OF_KIND: Record<string, string> = {
  think: "think",
  exec: "zendrik-exec",
  progress: "zendrik-progress",
  usage: "zendrik-usage",
  reset: "zendrik-reset",
};

// Reads the content after `state.consumed` with the markup reader, keeps
// what closed tags decide, and answers the items of the open tail (text or
// an unclosed tag), which the state does not keep.
function advance(state: State, content: string): RenderItem[] {
  const segments = splitMarkup(content.slice(state.consumed));
  const tail: RenderItem[] = [];
  for (const [index, segment] of segments.entries()) {
    const lastSegment = index === segments.length - 1;
    if (segment.kind === "text") {
      if (lastSegment) {
        // Text at the very end may end in the start of a tag, which can only
        // begin at its last "<" (tag names hold none): the text before that
        // is settled, the rest waits.
        const open = segment.body.lastIndexOf("<");
        const settled = open < 0 ? segment.body : segment.body.slice(0, open);
        pushText(state.items, settled);
        state.consumed += settled.length;
        if (open >= 0) tail.push({ kind: "text", text: segment.body.slice(open) });
      } else {
        pushText(state.items, segment.body);
        state.consumed += segment.body.length;
      }
    } else if (!segment.closed) {
      // Only reasoning shows while its tag is open; an item shows once whole.
      if (segment.kind === "think") tail.push({ kind: "reasoning", text: segment.body, closed: false });
    } else {
      applyClosed(state, segment.kind, segment.body);
      const tag = TAG_OF_KIND[segment.kind];
      state.consumed += tag.length * 2 + 5 + segment.body.length;
    }
  }
  return tail;
}

// Items of the kept state followed by the open tail, with trailing text
// joined to kept text as a whole parse would join it.
function combine(items: readonly RenderItem[], tail: RenderItem[]): RenderItem[] {
  if (tail.length === 0) return items.slice();
  const out = items.slice();
  const last = out[out.length - 1];
  const first = tail[0];
  if (first.kind === "text" && last?.kind === "text") {
    out[out.length - 1] = { kind: "text", text: last.text + first.text };
    return out.concat(tail.slice(1));
  }
  return out.concat(tail);
}

// One message's renderer. `update` takes the whole content each time.
export class StreamRenderer {
  private state = emptyState();
  private seen = "";
  private last: RenderItem[] = [];

  update(content: string): RenderItem[] {
    if (content === this.seen) return this.last;
    if (!content.startsWith(this.seen.slice(0, this.state.consumed))) this.state = emptyState();
    this.seen = content;
    this.last = combine(this.state.items, advance(this.state, content));
    return this.last;
  }
}

// The items of a whole content, read in one go.
export function parseStreaming(content: string): RenderItem[] {
  return new StreamRenderer().update(content);
}

// Keeps one renderer per message id, so every message keeps its own state.
export class StreamRenderers {
  private readonly byId = new Map<string, StreamRenderer>();

  items(messageId: string, content: string): RenderItem[] {
    let renderer = this.byId.get(messageId);
    if (!renderer) {
      renderer = new StreamRenderer();
      this.byId.set(messageId, renderer);
    }
    return renderer.update(content);
  }

  forget(messageId: string): void {
    this.byId.delete(messageId);
  }
}
