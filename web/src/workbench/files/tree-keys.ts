// What a key does on a focused row of the files tree, the usual tree keys:
// up and down one entry, a page, to the first or last entry; right opens a
// closed folder or goes into an open one, left closes an open folder or
// goes up to the folder holding the row. Status rows ("Загрузка…",
// "Пусто", a failure) are passed over: only entries take the focus.
import type { TreeRow } from "./tree";

export type KeyMove = { kind: "focus"; index: number } | { kind: "toggle"; path: string };

const isEntry = (row: TreeRow | undefined): row is Extract<TreeRow, { kind: "entry" }> => row?.kind === "entry";

// The nearest entry from `from` going by `step` (+1 or -1), or -1.
function entryFrom(rows: readonly TreeRow[], from: number, step: 1 | -1): number {
  for (let i = from; i >= 0 && i < rows.length; i += step) if (isEntry(rows[i])) return i;
  return -1;
}

// The move for `key` pressed on row `index`; null when the key is not a
// tree key or leads nowhere. `pageRows` is how many rows a page holds.
export function treeKeyMove(rows: readonly TreeRow[], index: number, key: string, pageRows: number): KeyMove | null {
  const row = rows[index];
  if (!isEntry(row)) return null;
  const page = Math.max(1, pageRows - 1);
  const focus = (target: number) => (target >= 0 && target !== index ? ({ kind: "focus", index: target } as const) : null);
  switch (key) {
    case "ArrowDown":
      return focus(entryFrom(rows, index + 1, 1));
    case "ArrowUp":
      return focus(entryFrom(rows, index - 1, -1));
    case "Home":
      return focus(entryFrom(rows, 0, 1));
    case "End":
      return focus(entryFrom(rows, rows.length - 1, -1));
    case "PageDown": {
      const at = Math.min(rows.length - 1, index + page);
      const down = entryFrom(rows, at, 1);
      return focus(down >= 0 ? down : entryFrom(rows, at, -1));
    }
    case "PageUp": {
      const at = Math.max(0, index - page);
      const up = entryFrom(rows, at, -1);
      return focus(up >= 0 ? up : entryFrom(rows, at, 1));
    }
    case "ArrowRight":
      if (!row.entry.dir) return null;
      if (!row.expanded) return { kind: "toggle", path: row.entry.path };
      return isEntry(rows[index + 1]) && rows[index + 1].depth === row.depth + 1 ? focus(index + 1) : null;
    case "ArrowLeft": {
      if (row.entry.dir && row.expanded) return { kind: "toggle", path: row.entry.path };
      for (let i = index - 1; i >= 0; i -= 1) {
        const above = rows[i];
        if (isEntry(above) && above.depth < row.depth) return focus(i);
      }
      return null;
    }
    default:
      return null;
  }
}
