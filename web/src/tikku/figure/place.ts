// Where the figure stands: a place the user dragged it to (kept as fractions
// of the window), else a spot by the composer chosen by the scene's seed.
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, removeKey, writeJson } from "../../frame/storage/local";
import { CELL_PX, COLS, ROWS } from "./draw";

export const FIGURE_W = COLS * CELL_PX;
export const FIGURE_H = ROWS * CELL_PX;
// The figure is never dragged closer than this to the window's top.
export const TOP_LIMIT = 36;
export const DRAG_START_PX = 4;

const FIELD_SPOTS = ["field-right", "field-left", "field-center"] as const;
const ANY_SPOTS = [...FIELD_SPOTS, "thread-right", "thread-left"] as const;

export interface Point {
  x: number;
  y: number;
}

export function storedPlace(): Point | null {
  const value = readJson<unknown>(STORAGE_KEYS.tikkuPlace, null);
  if (!value || typeof value !== "object") return null;
  const { x, y } = value as Record<string, unknown>;
  return typeof x === "number" && typeof y === "number" && x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
}

export const forgetPlace = () => removeKey(STORAGE_KEYS.tikkuPlace);

// Keeps the figure inside the window, below the top limit.
export function clampToWindow(point: Point, width: number, height: number): Point {
  return {
    x: Math.max(0, Math.min(width - FIGURE_W, point.x)),
    y: Math.max(TOP_LIMIT, Math.min(height - FIGURE_H, point.y)),
  };
}

export function savePlace(point: Point, width: number, height: number): void {
  writeJson(STORAGE_KEYS.tikkuPlace, { x: point.x / width, y: point.y / height });
}

// The spot for a scene seed, in window pixels, from the composer's box.
export function spotPoint(seed: number, near: "field" | "any", field: DOMRect | null, width: number, height: number): Point {
  const spots = near === "field" ? FIELD_SPOTS : ANY_SPOTS;
  const spot = spots[Math.abs(seed) % spots.length];
  const box = field ?? new DOMRect(width * 0.25, height - 140, width * 0.5, 120);
  const x = spot.endsWith("left") ? box.left + 12 : spot.endsWith("center") ? box.left + box.width / 2 - FIGURE_W / 2 : box.right - FIGURE_W - 12;
  const y = spot.startsWith("thread") ? box.top - FIGURE_H - 160 : box.top - FIGURE_H + 6;
  return clampToWindow({ x, y }, width, height);
}
