// Whether the mascot and the scenes keep still: the "Уменьшенное" setting
// or the system's reduced-motion preference.
import { readSettings } from "../settings/store";

export function systemReducesMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export const reducedMotion = (motion = readSettings().tikku.motion): boolean => motion === "reduced" || systemReducesMotion();
