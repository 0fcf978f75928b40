// The part of a long list of equal-height rows that a scroll box draws:
// the rows in view and a few on either side, so a folder of thousands of
// entries costs no more to show than the rows a person can see.

export interface RowWindow {
  // The first row drawn and the one after the last (row indices).
  start: number;
  end: number;
}

// Rows drawn beyond each edge of the view: the next row is already there
// when keyboard focus or a small scroll reaches it.
export const OVERSCAN_ROWS = 12;

// The rows of `count` that a view `viewHeight` tall, scrolled to
// `scrollTop`, shows, widened by `overscan` rows on each side.
export function rowWindow(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = OVERSCAN_ROWS): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

// The scroll position that brings row `index` wholly into a view
// `viewHeight` tall, moving as little as it can: unchanged when the row is
// already in view, else the row lands on the nearer edge.
export function revealRow(index: number, scrollTop: number, viewHeight: number, rowHeight: number): number {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return Math.max(0, bottom - viewHeight);
  return scrollTop;
}
