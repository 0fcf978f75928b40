// The catalogue as the page lists it: each family with its visible
// variants, narrowed by the filters and the search, counted per purpose,
// sorted, and grouped by purpose.
import type { CapabilityId, Family, PurposeId, Variant } from "../types";
import { PURPOSES } from "../index";
import { capabilityLabel } from "./labels";

export interface CatalogueFilter {
  purpose: PurposeId | null;
  capability: CapabilityId | null;
  installedOnly: boolean;
  fitsOnly: boolean;
  search: string;
}

export const NO_FILTER: CatalogueFilter = { purpose: null, capability: null, installedOnly: false, fitsOnly: false, search: "" };

export type CatalogueSort = "catalogue" | "name" | "size";

export interface FamilyRow {
  family: Family;
  variants: Variant[];
}

// Families in catalogue order with their visible variants; a family whose
// every variant is hidden has nothing to offer and is left out.
export function familyRows(families: readonly Family[], variants: readonly Variant[]): FamilyRow[] {
  const byFamily = new Map<string, Variant[]>();
  for (const variant of variants) {
    const list = byFamily.get(variant.family);
    if (list) list.push(variant);
    else byFamily.set(variant.family, [variant]);
  }
  const rows: FamilyRow[] = [];
  for (const family of families) {
    const list = byFamily.get(family.family);
    if (list) rows.push({ family, variants: list });
  }
  return rows;
}

export const fitsMemory = (variant: Variant) => variant.fit === "comfortable" || variant.fit === "tight";

export function isFiltered(filter: CatalogueFilter): boolean {
  return filter.purpose !== null || filter.capability !== null || filter.installedOnly || filter.fitsOnly || filter.search.trim() !== "";
}

function searchWords(search: string): string[] {
  return search.toLocaleLowerCase("ru").split(/\s+/).filter((word) => word !== "");
}

// Every word of the search somewhere in the name, family, note, vendor,
// tags or capabilities (their ids and their labels).
function matchesWords(row: FamilyRow, words: readonly string[]): boolean {
  if (words.length === 0) return true;
  const { family } = row;
  const text = [
    family.name,
    family.family,
    family.note,
    family.vendor,
    ...family.tags,
    ...row.variants.map((v) => v.tag),
    ...family.capabilities,
    ...family.capabilities.map(capabilityLabel),
  ]
    .join("\n")
    .toLocaleLowerCase("ru");
  return words.every((word) => text.includes(word));
}

function matchesOthers(row: FamilyRow, filter: CatalogueFilter, words: readonly string[]): boolean {
  if (filter.capability !== null && !row.family.capabilities.includes(filter.capability)) return false;
  if (filter.installedOnly && !row.variants.some((v) => v.installed)) return false;
  if (filter.fitsOnly && !row.variants.some(fitsMemory)) return false;
  return matchesWords(row, words);
}

export function filterRows(rows: readonly FamilyRow[], filter: CatalogueFilter): FamilyRow[] {
  const words = searchWords(filter.search);
  return rows.filter((row) => (filter.purpose === null || row.family.purpose === filter.purpose) && matchesOthers(row, filter, words));
}

// The purpose filter's counts: families per purpose under every other
// filter, so a count says what choosing that purpose would show.
export function purposeCounts(rows: readonly FamilyRow[], filter: CatalogueFilter): Record<PurposeId | "all", number> {
  const words = searchWords(filter.search);
  const counts: Record<PurposeId | "all", number> = { all: 0, general: 0, code: 0, reasoning: 0, vision: 0, small: 0, embedding: 0 };
  for (const row of rows) {
    if (!matchesOthers(row, filter, words)) continue;
    counts.all += 1;
    counts[row.family.purpose] += 1;
  }
  return counts;
}

const russian = new Intl.Collator("ru", { numeric: true, sensitivity: "base" });

function smallestSize(row: FamilyRow): number {
  let smallest = Infinity;
  for (const variant of row.variants) if (variant.sizeBytes !== null && variant.sizeBytes < smallest) smallest = variant.sizeBytes;
  return smallest;
}

// Catalogue order as given; by name in Russian collation; or by the
// smallest variant's size, families without any size last. Ties keep
// catalogue order.
export function sortRows(rows: readonly FamilyRow[], sort: CatalogueSort): FamilyRow[] {
  if (sort === "catalogue") return [...rows];
  if (sort === "name") return [...rows].sort((a, b) => russian.compare(a.family.name, b.family.name));
  const sizes = new Map(rows.map((row) => [row, smallestSize(row)]));
  return [...rows].sort((a, b) => {
    const x = sizes.get(a)!;
    const y = sizes.get(b)!;
    return x === y ? 0 : x === Infinity ? 1 : y === Infinity ? -1 : x - y;
  });
}

export function groupByPurpose(rows: readonly FamilyRow[]): { purpose: PurposeId; rows: FamilyRow[] }[] {
  return PURPOSES.map((p) => ({ purpose: p.id, rows: rows.filter((row) => row.family.purpose === p.id) })).filter((group) => group.rows.length > 0);
}
