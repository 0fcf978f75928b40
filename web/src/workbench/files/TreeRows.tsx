// The files tree's rows on screen. Every row has the same height, so the
// list draws only the rows in view (and a few beyond, `row-window.ts`),
// each placed at its own offset inside a spacer as tall as the whole list:
// opening a folder of 2,000 entries draws a few dozen buttons, not 2,000.
// The focused row stays drawn while scrolled away, so the keyboard keeps
// its place; the tree keys (`tree-keys.ts`) scroll the row they reach into
// view. Clicks are handled once, on the list.
import { memo, useLayoutEffect, useRef, useState, type CSSProperties, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import { FILES_TEXTS } from "./texts";
import { fileIcon, type TreeEntry, type TreeRow } from "./tree";
import { treeKeyMove } from "./tree-keys";
import { revealRow, rowWindow } from "./row-window";

// Until a row has been measured: about 1.8em of a 14px font.
const FIRST_ROW_HEIGHT = 25;
// A list not laid out yet (a hidden tab) draws this many rows' height.
const UNLAID_VIEW_ROWS = 40;

interface TreeRowsProps {
  rows: readonly TreeRow[];
  label: string;
  selected: string | null;
  // The double-click hint that follows a file row's path in its title.
  hint: string;
  toggle(path: string): void;
  select(path: string): void;
  open(path: string): void;
}

const rowKey = (row: TreeRow) => (row.kind === "entry" ? row.entry.path : `status:${row.folder}`);

export function TreeRows({ rows, label, selected, hint, toggle, select, open }: TreeRowsProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [rowHeight, setRowHeight] = useState(FIRST_ROW_HEIGHT);
  const [focused, setFocused] = useState<string | null>(null);
  // A row the keyboard moved to, focused once it is drawn.
  const [focusWanted, setFocusWanted] = useState<{ path: string } | null>(null);

  // The view's height follows the panel's size.
  useLayoutEffect(() => {
    const element = box.current!;
    setViewHeight(element.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The rows' height comes from the page's font; one drawn row tells it.
  useLayoutEffect(() => {
    const drawn = box.current!.querySelector<HTMLElement>(".files-pane__row, .files-pane__status");
    const height = drawn?.getBoundingClientRect().height ?? 0;
    if (height > 0 && Math.abs(height - rowHeight) > 0.01) setRowHeight(height);
  });

  useLayoutEffect(() => {
    if (!focusWanted) return;
    const row = [...box.current!.querySelectorAll<HTMLElement>("[data-path]")].find((r) => r.dataset.path === focusWanted.path);
    row?.focus({ preventScroll: true });
  }, [focusWanted]);

  const shownHeight = viewHeight > 0 ? viewHeight : UNLAID_VIEW_ROWS * rowHeight;
  const { start, end } = rowWindow(scrollTop, shownHeight, rowHeight, rows.length);
  const drawn: number[] = [];
  const focusedIndex = focused === null ? -1 : rows.findIndex((row) => row.kind === "entry" && row.entry.path === focused);
  if (focusedIndex >= 0 && focusedIndex < start) drawn.push(focusedIndex);
  for (let i = start; i < end; i += 1) drawn.push(i);
  if (focusedIndex >= end) drawn.push(focusedIndex);

  const rowAt = (event: { target: EventTarget }) => (event.target as Element).closest<HTMLElement>("[data-path]");
  const onClick = (event: MouseEvent) => {
    const row = rowAt(event);
    if (!row) return;
    if (row.dataset.dir !== undefined) toggle(row.dataset.path!);
    else select(row.dataset.path!);
  };
  const onDoubleClick = (event: MouseEvent) => {
    const row = rowAt(event);
    if (row && row.dataset.dir === undefined) open(row.dataset.path!);
  };
  const onFocus = (event: FocusEvent) => setFocused(rowAt(event)?.dataset.path ?? null);
  const onBlur = (event: FocusEvent) => {
    if (!box.current!.contains(event.relatedTarget as Node | null)) setFocused(null);
  };

  // Scrolls row `index` into view, draws it and focuses it.
  const moveTo = (index: number) => {
    const element = box.current!;
    const row = rows[index];
    if (row.kind !== "entry") return;
    const top = revealRow(index, element.scrollTop, element.clientHeight || shownHeight, rowHeight);
    if (top !== element.scrollTop) {
      element.scrollTop = top;
      setScrollTop(top);
    }
    setFocused(row.entry.path);
    setFocusWanted({ path: row.entry.path });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const path = rowAt(event)?.dataset.path;
    if (path === undefined) return;
    const index = rows.findIndex((row) => row.kind === "entry" && row.entry.path === path);
    const move = treeKeyMove(rows, index, event.key, Math.floor(shownHeight / rowHeight));
    if (!move) return;
    event.preventDefault();
    if (move.kind === "toggle") toggle(move.path);
    else moveTo(move.index);
  };

  return (
    <div
      ref={box}
      className="files-pane__rows"
      role="tree"
      aria-label={label}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div className="files-pane__spacer" style={{ height: rows.length * rowHeight }}>
        {drawn.map((index) => {
          const row = rows[index];
          const top = index * rowHeight;
          return row.kind === "entry" ? (
            <EntryRow
              key={rowKey(row)}
              entry={row.entry}
              depth={row.depth}
              position={row.position}
              siblings={row.siblings}
              expanded={row.expanded}
              selected={row.entry.path === selected}
              hint={hint}
              top={top}
            />
          ) : (
            <StatusRow key={rowKey(row)} row={row} top={top} />
          );
        })}
      </div>
    </div>
  );
}

const placed = (depth: number, top: number): CSSProperties => ({ top, paddingInlineStart: `${0.5 + depth * 1.1}em` });

function StatusRow({ row, top }: { row: Extract<TreeRow, { kind: "status" }>; top: number }) {
  return (
    <div className={`files-pane__status files-pane__status--${row.status}`} style={placed(row.depth, top)} role={row.status === "error" ? "alert" : undefined}>
      {row.status === "loading" ? FILES_TEXTS.loading : row.status === "empty" ? FILES_TEXTS.empty : FILES_TEXTS.failed}
      {row.status === "error" ? <span data-no-translate="">{row.error}</span> : null}
    </div>
  );
}

interface EntryRowProps {
  entry: TreeEntry;
  depth: number;
  position: number;
  siblings: number;
  expanded: boolean;
  selected: boolean;
  hint: string;
  top: number;
}

// One entry: cheap to draw and drawn again only when it changes.
const EntryRow = memo(function EntryRow({ entry, depth, position, siblings, expanded, selected, hint, top }: EntryRowProps) {
  const icon = entry.dir ? (expanded ? "folder-open" : "folder") : fileIcon(entry.name);
  return (
    <button
      type="button"
      role="treeitem"
      aria-level={depth + 1}
      aria-posinset={position}
      aria-setsize={siblings}
      aria-expanded={entry.dir ? expanded : undefined}
      aria-selected={entry.dir ? undefined : selected}
      className="files-pane__row"
      style={placed(depth, top)}
      data-path={entry.path}
      data-dir={entry.dir ? "" : undefined}
      data-icon={icon}
      title={entry.dir ? entry.path : `${entry.path}${hint}`}
      data-no-translate=""
    >
      <span className="files-pane__icon" aria-hidden="true" />
      <span className="files-pane__name">{entry.name}</span>
    </button>
  );
});
