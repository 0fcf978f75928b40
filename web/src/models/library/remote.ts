// The maker's remote catalogue as stored, and the catalogue it makes with
// the built-in families: known families gain the remote tags and fields,
// new families join when their purpose is one of the library's.
import { isObject } from "../../settings/record";
import type { BuiltinFamily } from "./catalog-data";
import type { CapabilityId, Family, PurposeId } from "./types";

export interface SizeInfo {
  sizeBytes: number; // 0: the registry has no such variant
  parameters: string | null;
  quantization: string | null;
}

interface RemoteTag extends Partial<SizeInfo> {
  tag: string;
}

interface RemoteFamily {
  family: string;
  name: string;
  vendor: string;
  purpose: string;
  capabilities: string[];
  description: string;
  tags: RemoteTag[];
  updatedDays: number | null;
  pulls: number | null;
}

export interface RemoteCatalogue {
  families: RemoteFamily[];
  generatedAt: number | null; // ms since epoch
  fetchedAt: number | null;
}

const PURPOSE_IDS: readonly PurposeId[] = ["general", "code", "reasoning", "vision", "small", "embedding"];
const CAPABILITY_IDS: readonly CapabilityId[] = ["tools", "thinking", "vision", "embedding"];
const DAY_MS = 86_400_000;

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");
// A label the registry or catalogue gives as a text or a number.
export const labelOf = (value: unknown): string | null =>
  typeof value === "string" && value.trim() !== ""
    ? value.trim()
    : typeof value === "number" && Number.isFinite(value)
      ? String(value)
      : null;

// Emoji and the marks that join or colour them; the blanks they leave are
// folded into one.
const PICTOGRAPHS = /[\p{Extended_Pictographic}\p{Regional_Indicator}\u{1F3FB}-\u{1F3FF}\u200D\uFE0E\uFE0F\u20E3]/gu;

export function stripPictographs(value: string): string {
  return value.replace(PICTOGRAPHS, "").replace(/\s+/g, " ").trim();
}

// "1.5M", "200K", "3B", "12,345" or a number; null for anything else.
export function parsePulls(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) && value >= 0 ? value : null;
  if (typeof value !== "string") return null;
  const match = /^([\d.,]+)\s*([KMB])?$/i.exec(value.trim().replace(/[\s\u00a0]/g, ""));
  if (!match) return null;
  const base = Number(match[2] ? match[1].replace(",", ".") : match[1].replace(/,/g, ""));
  if (!Number.isFinite(base)) return null;
  const scale = { K: 1e3, M: 1e6, B: 1e9 }[(match[2] ?? "").toUpperCase() as "K" | "M" | "B"] ?? 1;
  return Math.round(base * scale);
}

// A tag's size in bytes, as the registry counts it; a text may carry its
// unit ("5.2 GB", "523MB").
export function parseSize(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) && value >= 0 ? Math.round(value) : null;
  if (typeof value !== "string") return null;
  const match = /^(\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB)?$/i.exec(value.trim().replace(",", "."));
  if (!match) return null;
  const scale = { "": 1, B: 1, KB: 1e3, MB: 1e6, GB: 1e9, TB: 1e12 }[(match[2] ?? "").toUpperCase() as "B"];
  return Math.round(Number(match[1]) * scale);
}

function time(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
}

function remoteTag(raw: unknown): RemoteTag | null {
  if (typeof raw === "string" && raw.trim() !== "") return { tag: raw.trim() };
  if (!isObject(raw) || text(raw.tag) === "") return null;
  const tag: RemoteTag = { tag: text(raw.tag) };
  const size = parseSize(raw.size);
  if (size !== null) tag.sizeBytes = size;
  tag.parameters = labelOf(raw.parameters);
  tag.quantization = labelOf(raw.quantization);
  return tag;
}

function remoteFamily(raw: unknown): RemoteFamily | null {
  if (!isObject(raw) || text(raw.family) === "") return null;
  const days = raw.updated_days;
  return {
    family: text(raw.family),
    name: text(raw.name),
    vendor: text(raw.vendor),
    purpose: text(raw.purpose),
    capabilities: Array.isArray(raw.capabilities) ? raw.capabilities.map(text).filter((c) => c !== "") : [],
    description: stripPictographs(text(raw.description)),
    tags: Array.isArray(raw.tags) ? raw.tags.map(remoteTag).filter((t): t is RemoteTag => t !== null) : [],
    updatedDays: typeof days === "number" && Number.isFinite(days) && days >= 0 ? days : null,
    pulls: parsePulls(raw.pulls),
  };
}

// The stored (or just received) catalogue; null when it has no list of
// families, which is ignored.
export function parseRemoteCatalogue(raw: unknown): RemoteCatalogue | null {
  if (!isObject(raw) || !Array.isArray(raw.families)) return null;
  return {
    families: raw.families.map(remoteFamily).filter((f): f is RemoteFamily => f !== null),
    generatedAt: time(raw.generated_at),
    fetchedAt: time(raw.fetched_at),
  };
}

export interface Catalogue {
  families: Family[];
  remoteSizes: Map<string, SizeInfo>; // "{family}:{tag}" with a size from the remote tags
  builtinIds: Set<string>; // variants of the built-in list
}

const capabilities = (list: readonly string[]): CapabilityId[] =>
  CAPABILITY_IDS.filter((id) => list.includes(id));

// Days since the family's last update, counted to now from when the
// catalogue was made.
function ageInDays(family: RemoteFamily, remote: RemoteCatalogue, now: number): number | null {
  if (family.updatedDays === null) return null;
  const since = remote.generatedAt ?? remote.fetchedAt;
  const elapsed = since === null ? 0 : Math.max(0, Math.floor((now - since) / DAY_MS));
  return family.updatedDays + elapsed;
}

export function mergeCatalogue(
  builtin: readonly BuiltinFamily[],
  remote: RemoteCatalogue | null,
  notes: Readonly<Record<string, string>>,
  now: number,
): Catalogue {
  const families: Family[] = builtin.map((b) => ({
    family: b.family,
    name: b.name,
    vendor: b.vendor,
    purpose: b.purpose,
    capabilities: [...b.capabilities],
    note: b.note,
    tags: [...b.tags],
    updatedDays: null,
    pulls: null,
    specialized: b.specialized === true,
    fromServer: false,
  }));
  const builtinIds = new Set(builtin.flatMap((b) => b.tags.map((tag) => `${b.family}:${tag}`)));
  const remoteSizes = new Map<string, SizeInfo>();
  if (!remote) return { families, remoteSizes, builtinIds };

  const byName = new Map(families.map((f) => [f.family, f]));
  for (const r of remote.families) {
    let family = byName.get(r.family);
    if (!family) {
      if (!PURPOSE_IDS.includes(r.purpose as PurposeId)) continue;
      family = {
        family: r.family,
        name: r.name || r.family,
        vendor: r.vendor,
        purpose: r.purpose as PurposeId,
        capabilities: capabilities(r.capabilities),
        note: notes[r.family] ?? r.description,
        tags: [],
        updatedDays: null,
        pulls: null,
        specialized: false,
        fromServer: true,
      };
      families.push(family);
      byName.set(family.family, family);
    } else {
      family.fromServer = true;
      if (family.vendor === "" && r.vendor !== "") family.vendor = r.vendor;
      for (const id of capabilities(r.capabilities)) if (!family.capabilities.includes(id)) family.capabilities.push(id);
    }
    family.updatedDays = ageInDays(r, remote, now);
    family.pulls = r.pulls ?? family.pulls;
    for (const tag of r.tags) {
      if (!family.tags.includes(tag.tag)) family.tags.push(tag.tag);
      if (tag.sizeBytes !== undefined) {
        remoteSizes.set(`${family.family}:${tag.tag}`, {
          sizeBytes: tag.sizeBytes,
          parameters: tag.parameters ?? null,
          quantization: tag.quantization ?? null,
        });
      }
    }
  }
  return { families, remoteSizes, builtinIds };
}
