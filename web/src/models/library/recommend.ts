// The variants to recommend for this computer: the size nearest the chosen
// load, helped by freshness and popularity, one per family line.
import type { Variant } from "./types";

// Families without a pull count (the built-in ones, unless the remote
// catalogue gave one) count as this popular.
const BUILTIN_PULLS = 1_000_000;

function freshness(days: number | null): number {
  if (days === null) return 0;
  if (days <= 45) return 0.1;
  if (days <= 120) return 0.06;
  if (days <= 365) return 0.02;
  return 0;
}

function popularity(pulls: number): number {
  if (pulls >= 5_000_000) return 0.12;
  if (pulls >= 1_000_000) return 0.07;
  if (pulls >= 200_000) return 0.02;
  return 0;
}

// The family up to its first digit, dot or colon, a trailing "-" removed:
// "qwen2.5-coder" and "qwen3" are one line, "qwen".
export function familyBase(family: string): string {
  const cut = family.search(/[\d.:]/);
  return (cut < 0 ? family : family.slice(0, cut)).replace(/-+$/, "");
}

export function recommendationScore(variant: Variant, largest: number, preference: number): number {
  const base = 1 - Math.abs(variant.sizeBytes! / largest - preference);
  const pulls = variant.pulls ?? BUILTIN_PULLS;
  const vendor = variant.vendor.trim() === "" ? -0.06 : 0;
  return base + freshness(variant.updatedDays) + popularity(pulls) + vendor;
}

// `preference` 0..1 goes from the smallest to the largest candidate;
// `bonus` adds a screen's own points (the setup's page favours fresh and
// popular models of the purposes chosen).
export function recommend(
  variants: readonly Variant[],
  preference: number,
  count: number,
  bonus: (variant: Variant) => number = () => 0,
): Variant[] {
  const candidates = variants.filter(
    (v) =>
      v.sizeBytes !== null &&
      v.sizeBytes > 0 &&
      v.purpose !== "embedding" &&
      !v.capabilities.includes("embedding") &&
      !v.specialized &&
      v.fit !== "too_big",
  );
  if (candidates.length === 0 || count <= 0) return [];
  const largest = Math.max(...candidates.map((v) => v.sizeBytes!));
  const wanted = Math.min(1, Math.max(0, Number.isFinite(preference) ? preference : 0.5));
  const scored = candidates
    .map((variant, order) => ({ variant, order, score: recommendationScore(variant, largest, wanted) + bonus(variant) }))
    .sort((a, b) => b.score - a.score || a.order - b.order);
  const lines = new Set<string>();
  const out: Variant[] = [];
  for (const { variant } of scored) {
    const line = familyBase(variant.family);
    if (lines.has(line)) continue;
    lines.add(line);
    out.push(variant);
    if (out.length === count) break;
  }
  return out;
}
