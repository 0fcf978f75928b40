// How a variant fits this computer's memory: the memory it needs is its
// file with a margin for the context and the runtime itself.
import type { Fit } from "./types";

export const FIT_LABELS: Readonly<Record<Exclude<Fit, "unknown">, string>> = {
  comfortable: "Подходит",
  tight: "Впритык",
  too_big: "Не поместится",
};

export function requiredBytes(sizeBytes: number): number {
  return Math.round(sizeBytes * 1.05 + 600_000_000);
}

export function fitOf(sizeBytes: number | null, totalBytes: number | null): Fit {
  if (sizeBytes === null || sizeBytes <= 0 || totalBytes === null || totalBytes <= 0) return "unknown";
  const required = requiredBytes(sizeBytes);
  if (required <= totalBytes * 0.7) return "comfortable";
  if (required <= totalBytes) return "tight";
  return "too_big";
}
