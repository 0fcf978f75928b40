// The catalogue's variants: one per family tag, with its size from the
// best source that knows it, its fit, whether the runtime holds it and its
// download. Sizes come from the remote catalogue's tags first, then the
// registry lookups kept in local storage, then the built-in table.
import type { SizeRow } from "./catalog-data";
import { fitOf, requiredBytes } from "./fit";
import { isInstalled } from "./installed";
import { labelOf, type Catalogue, type SizeInfo } from "./remote";
import type { DownloadState, InstalledModel, Variant } from "./types";

type Raw = Record<string, unknown>;

// The stored registry lookups: "{family}:{tag}" -> {size, parameters,
// quantization}, or 0 for a variant the registry does not have.
export type RegistryCache = Map<string, SizeInfo>;


export function parseRegistryCache(raw: unknown): RegistryCache {
  const cache: RegistryCache = new Map();
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return cache;
  for (const [id, value] of Object.entries(raw as Raw)) {
    if (value === 0) cache.set(id, { sizeBytes: 0, parameters: null, quantization: null });
    else if (typeof value === "object" && value !== null) {
      const entry = value as Raw;
      const size = entry.size;
      if (typeof size !== "number" || !Number.isFinite(size) || size < 0) continue;
      cache.set(id, { sizeBytes: Math.round(size), parameters: labelOf(entry.parameters), quantization: labelOf(entry.quantization) });
    }
  }
  return cache;
}

export function registryCacheRecord(cache: RegistryCache): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [id, info] of cache) {
    out[id] = info.sizeBytes === 0 ? 0 : { size: info.sizeBytes, parameters: info.parameters, quantization: info.quantization };
  }
  return out;
}

function builtinSize(row: SizeRow | undefined): SizeInfo | undefined {
  if (!row) return undefined;
  const [gigabytes, parameters, quantization] = row;
  return { sizeBytes: Math.round(gigabytes * 1e9), parameters: parameters || null, quantization: quantization || null };
}

// The first source with a size decides it; labels it lacks come from the
// sources after it.
export function sizeOf(
  id: string,
  catalogue: Catalogue,
  registry: RegistryCache,
  builtin: Readonly<Record<string, SizeRow>>,
): SizeInfo | null {
  const sources = [catalogue.remoteSizes.get(id), registry.get(id), builtinSize(builtin[id])].filter(
    (s): s is SizeInfo => s !== undefined,
  );
  if (sources.length === 0) return null;
  const [first, ...rest] = sources;
  return {
    sizeBytes: first.sizeBytes,
    parameters: first.parameters ?? rest.find((s) => s.parameters !== null)?.parameters ?? null,
    quantization: first.quantization ?? rest.find((s) => s.quantization !== null)?.quantization ?? null,
  };
}

export interface VariantInputs {
  catalogue: Catalogue;
  registry: RegistryCache;
  builtinSizes: Readonly<Record<string, SizeRow>>;
  totalBytes: number | null;
  installed: readonly InstalledModel[];
  downloads: ReadonlyMap<string, DownloadState>;
}

export interface Variants {
  variants: Variant[]; // visible ones, catalogue order
  unsized: string[]; // ids no source has a size for: the registry is asked
}

// A variant the registry does not have (size 0) is hidden, and so is one
// only the remote catalogue names while no source knows its size.
export function buildVariants(inputs: VariantInputs): Variants {
  const variants: Variant[] = [];
  const unsized: string[] = [];
  for (const family of inputs.catalogue.families) {
    for (const tag of family.tags) {
      const id = `${family.family}:${tag}`;
      const size = sizeOf(id, inputs.catalogue, inputs.registry, inputs.builtinSizes);
      if (size === null) unsized.push(id);
      if (size?.sizeBytes === 0) continue;
      if (size === null && !inputs.catalogue.builtinIds.has(id)) continue;
      const sizeBytes = size?.sizeBytes ?? null;
      variants.push({
        ...family,
        id,
        tag,
        sizeBytes,
        parameters: size?.parameters ?? null,
        quantization: size?.quantization ?? null,
        required: sizeBytes === null ? null : requiredBytes(sizeBytes),
        fit: fitOf(sizeBytes, inputs.totalBytes),
        installed: isInstalled(id, inputs.installed),
        download: inputs.downloads.get(id) ?? null,
      });
    }
  }
  return { variants, unsized };
}

// The variant a family's card starts with: its largest comfortable one,
// else its first.
export function preselectedVariant(variants: readonly Variant[]): Variant | null {
  const comfortable = variants.filter((v) => v.fit === "comfortable" && v.sizeBytes !== null);
  if (comfortable.length === 0) return variants[0] ?? null;
  return comfortable.reduce((best, v) => (v.sizeBytes! > best.sizeBytes! ? v : best));
}
