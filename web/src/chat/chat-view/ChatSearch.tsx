// "Поиск в чате" (Cmd/Ctrl+F): a find bar over the open chat's thread. The
// matches of the typed text (case folded) in the shown messages are
// counted, marked with the page's text highlights where the browser has
// them, and visited in turn with Enter / Shift+Enter or the arrows; the
// current one is scrolled into view and its message marked. Escape closes.
import { useEffect, useRef, useState } from "react";
import { CHAT_ACTION } from "../sessions/ChatActions";
import "./texts";

export const SEARCH_TEXTS = {
  label: "Поиск в чате",
  none: "Не найдено",
  previous: "Предыдущее совпадение",
  next: "Следующее совпадение",
  close: "Закрыть поиск",
} as const;

export const FIND_ACTION = "find";
const ALL = "chat-search";
const CURRENT = "chat-search-current";

// Where `query` occurs in the text nodes under `root`, in document order.
export function findRanges(root: Element, query: string): Range[] {
  const needle = query.toLocaleLowerCase("ru");
  if (needle.trim() === "") return [];
  const ranges: Range[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest(".chat-message__actions, button")) continue;
    const haystack = (node.nodeValue ?? "").toLocaleLowerCase("ru");
    // Case folding of these scripts keeps lengths, so offsets carry over.
    if (haystack.length !== (node.nodeValue ?? "").length) continue;
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      ranges.push(range);
    }
  }
  return ranges;
}

interface Highlights {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}
const highlights = (): Highlights | null => {
  const css = (globalThis as { CSS?: { highlights?: Highlights } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  return css?.highlights && Highlight ? { set: (n, v) => css.highlights!.set(n, v), delete: (n) => css.highlights!.delete(n) } : null;
};
const makeHighlight = (ranges: Range[]) => new (globalThis as unknown as { Highlight: new (...r: Range[]) => unknown }).Highlight(...ranges);

function clearMarks(root: Element | null) {
  highlights()?.delete(ALL);
  highlights()?.delete(CURRENT);
  root?.querySelectorAll("[data-search-current]").forEach((element) => element.removeAttribute("data-search-current"));
}

// Opens on the chat-menu action "find" (the Cmd/Ctrl+F key sends it).
export function useChatSearch(): { open: boolean; close(): void } {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onAction = (event: Event) => {
      if ((event as CustomEvent<{ action?: string }>).detail?.action !== FIND_ACTION) return;
      setOpen(true);
      document.querySelector<HTMLInputElement>(".chat-search__field")?.select();
    };
    window.addEventListener(CHAT_ACTION, onAction);
    return () => window.removeEventListener(CHAT_ACTION, onAction);
  }, []);
  return { open, close: () => setOpen(false) };
}

// The thread of the chat view the bar is shown in (not a side chat's).
const threadOf = (bar: HTMLElement | null): HTMLElement | null =>
  bar?.closest(".chat-view")?.querySelector<HTMLElement>(":scope > .chat-view__thread") ?? null;

export interface ChatSearchProps {
  // Changes whenever the shown messages change, so matches are found again.
  version: unknown;
  onClose(): void;
}

export function ChatSearch({ version, onClose }: ChatSearchProps) {
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const [ranges, setRanges] = useState<Range[]>([]);
  const field = useRef<HTMLInputElement>(null);
  const bar = useRef<HTMLDivElement>(null);

  useEffect(() => field.current?.focus(), []);

  useEffect(() => {
    const thread = threadOf(bar.current);
    const root = thread?.querySelector(".chat-thread__messages") ?? thread;
    setRanges(root ? findRanges(root, query) : []);
  }, [query, version]);

  const count = ranges.length;
  const shown = count === 0 ? 0 : Math.min(current, count - 1);

  useEffect(() => {
    const root = threadOf(bar.current);
    clearMarks(root);
    if (count === 0) return;
    const range = ranges[shown];
    const marks = highlights();
    if (marks) {
      marks.set(ALL, makeHighlight(ranges));
      marks.set(CURRENT, makeHighlight([range]));
    }
    const element = range.startContainer.parentElement;
    element?.closest(".chat-message, .chat-compaction")?.setAttribute("data-search-current", "");
    element?.scrollIntoView({ block: "center" });
  }, [ranges, shown, count]);

  useEffect(() => {
    const element = bar.current;
    return () => clearMarks(threadOf(element));
  }, []);

  const step = (by: number) => count > 0 && setCurrent((shown + by + count) % count);

  return (
    <div ref={bar} className="chat-search" role="search" aria-label={SEARCH_TEXTS.label}>
      <input
        ref={field}
        type="search"
        className="chat-search__field"
        aria-label={SEARCH_TEXTS.label}
        placeholder={SEARCH_TEXTS.label}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setCurrent(0);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            onClose();
          } else if (event.key === "Enter") {
            event.preventDefault();
            step(event.shiftKey ? -1 : 1);
          }
        }}
      />
      <span className="chat-search__count" aria-live="polite">
        {query.trim() === "" ? "" : count === 0 ? SEARCH_TEXTS.none : `${shown + 1} / ${count}`}
      </span>
      <button type="button" aria-label={SEARCH_TEXTS.previous} title={SEARCH_TEXTS.previous} disabled={count === 0} onClick={() => step(-1)}>
        ↑
      </button>
      <button type="button" aria-label={SEARCH_TEXTS.next} title={SEARCH_TEXTS.next} disabled={count === 0} onClick={() => step(1)}>
        ↓
      </button>
      <button type="button" aria-label={SEARCH_TEXTS.close} title={SEARCH_TEXTS.close} onClick={onClose}>
        ×
      </button>
    </div>
  );
}
