// A list of chat rows that mounts first the rows that show: the rows about
// the window's height come with the first paint, the rest stand as one empty
// block of about their height and follow a step at a time, as transitions
// that a keystroke interrupts, or at once as far as the panel is scrolled
// towards them. Rows once mounted stay, so a row keeps its state (renaming,
// an open menu) while it scrolls away.
import { memo, type ReactNode, startTransition, useEffect, useRef, useState } from "react";
import type { ChatSession } from "./records";

// Rows mounted per background step, and how far below the visible part
// rows are mounted ahead of the scrolling.
const FILL_STEP = 40;
const AHEAD_PX = 400;
// The height of a row as the panel's styles draw it: it sizes the empty
// block (only the scroll bar depends on it being exact) and counts the
// rows that fill the window.
const ROW_PX = 26;

// The background steps of every list, one list's step per idle period (per
// task where the engine has no idle callbacks), so that each step is a
// small render and commit taken while nothing else waits, and a keystroke
// waits for at most one of them. A list asks again after its step is
// committed.
const waiting = new Set<() => void>();
let pumping = false;

const whenIdle: (run: () => void) => void =
  typeof window.requestIdleCallback === "function" ? (run) => window.requestIdleCallback(run) : (run) => window.setTimeout(run, 0);

function pump(): void {
  if (pumping || waiting.size === 0) return;
  pumping = true;
  whenIdle(() => {
    pumping = false;
    const [next] = waiting;
    if (!next) return;
    waiting.delete(next);
    startTransition(next);
    pump();
  });
}

function askForStep(step: () => void): () => void {
  waiting.add(step);
  pump();
  return () => waiting.delete(step);
}

interface RowListProps {
  sessions: readonly ChatSession[];
  row: (session: ChatSession) => ReactNode;
  // Rows mounted at once, on the first paint and on every render after it
  // (see firstPaintRows).
  initial: number;
}

// Rows enough to fill the window and the margin ahead: the first paint's
// share, given out to the panel's lists in page order. Chosen without
// reading the layout, so the first paint costs no forced layout; the lists'
// observers add what a guess left out.
export function firstPaintRows(): number {
  return Math.ceil((window.innerHeight + AHEAD_PX) / ROW_PX);
}

// The nearest ancestor that scrolls, else null (the viewport).
function scrollRoot(element: Element): Element | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

// How many more rows reach down to the visible part's lower edge (plus the
// margin ahead), 0 when the block is out of view.
function rowsToReach(block: Element, root: Element | null): number {
  const rect = block.getBoundingClientRect();
  if (rect.height === 0 && rect.width === 0) return 0; // hidden
  const area = root?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  const bottom = Math.min(area.bottom, window.innerHeight) + AHEAD_PX;
  const top = Math.max(area.top, 0) - AHEAD_PX;
  if (rect.top >= bottom || rect.bottom <= top) return 0;
  return Math.ceil((bottom - rect.top) / ROW_PX);
}

export const RowList = memo(function RowList({ sessions, row, initial }: RowListProps) {
  const [shown, setShown] = useState(0);
  const rest = useRef<HTMLDivElement>(null);
  // The scrolling ancestor, found once (reading computed styles after each
  // step would recompute the page's styles each time).
  const root = useRef<Element | null | undefined>(undefined);
  const lazy = typeof IntersectionObserver !== "undefined";
  // Never fewer rows than before: a list's share of the first paint may
  // shrink later (a folder above opened), its mounted rows stay.
  const mounted = useRef(0);
  const count = lazy ? Math.min(Math.max(shown, initial, mounted.current), sessions.length) : sessions.length;
  mounted.current = count;
  const reach = (rows: number) => setShown((n) => Math.max(n, Math.min(sessions.length, count + rows)));

  // Scrolling towards the empty block mounts the rows it stands for. The
  // block is observed afresh after every step, so its first report says
  // whether it is still in view.
  useEffect(() => {
    const block = rest.current;
    if (!block || !lazy) return;
    if (root.current === undefined) root.current = scrollRoot(block);
    const area = root.current;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) reach(Math.max(FILL_STEP, rowsToReach(block, area)));
      },
      { root: area, rootMargin: `${AHEAD_PX}px 0px` },
    );
    observer.observe(block);
    const forget = askForStep(() => reach(FILL_STEP));
    return () => {
      observer.disconnect();
      forget();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count, sessions.length]);

  return (
    <>
      {sessions.slice(0, count).map(row)}
      {count < sessions.length ? (
        <div ref={rest} className="chat-rows__rest" aria-hidden="true" style={{ height: (sessions.length - count) * ROW_PX }} />
      ) : null}
    </>
  );
});
