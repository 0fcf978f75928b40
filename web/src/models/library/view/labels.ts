// The library's words for purposes, capabilities, memory fit and sizes, as
// the page looks them up.
import { CAPABILITIES, FIT_LABELS, PURPOSES, sizeText } from "../index";
import type { CapabilityId, Fit, PurposeId } from "../types";

export function purposeInfo(id: PurposeId): (typeof PURPOSES)[number] {
  return PURPOSES.find((p) => p.id === id) ?? PURPOSES[0];
}

export function capabilityLabel(id: CapabilityId): string {
  return CAPABILITIES.find((c) => c.id === id)?.label ?? id;
}

// No mark for a fit that is not known (no size or no machine information).
export function fitLabel(fit: Fit): string | null {
  return fit === "unknown" ? null : FIT_LABELS[fit];
}

// Nothing for a size that is not known.
export function sizeLabel(bytes: number | null): string {
  return bytes === null || !Number.isFinite(bytes) || bytes <= 0 ? "" : sizeText(bytes);
}
