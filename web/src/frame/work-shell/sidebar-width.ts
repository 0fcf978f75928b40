// The sidebar's width, kept as text in pixels: rounded and clamped to
// 252–532; the default width removes the key.
import { readText, removeKey, writeText } from "../storage/local";
import { STORAGE_KEYS } from "../storage/keys";

export const SIDEBAR_MIN = 252;
export const SIDEBAR_MAX = 532;
export const SIDEBAR_DEFAULT = 352;
export const COLLAPSE_AT = 640;

export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

export function readSidebarWidth(): number {
  const text = readText(STORAGE_KEYS.sidebarWidth);
  if (text === null || text.trim() === "") return SIDEBAR_DEFAULT;
  return clampSidebarWidth(Number(text));
}

export function storeSidebarWidth(width: number): number {
  const clamped = clampSidebarWidth(width);
  if (clamped === SIDEBAR_DEFAULT) removeKey(STORAGE_KEYS.sidebarWidth);
  else writeText(STORAGE_KEYS.sidebarWidth, String(clamped));
  return clamped;
}
