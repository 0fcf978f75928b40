// Checks the worker's answer and rebuilds it from plain values only, so
// nothing but strings, numbers, booleans and the known shapes crosses back.
import { documentFormat } from "./format";
import type { Block, ExtractionResult, ExtractionStatus, Locator } from "./types";

const STATUSES = new Set<string>([
  "ok", "partial", "no_extractable_text", "unsupported_format", "encrypted",
  "corrupt", "resource_limit", "unavailable", "cancelled",
]);

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function count(v: unknown): v is number {
  return typeof v === "number" && Number.isSafeInteger(v) && v >= 1;
}

function locatorOf(v: unknown): Locator | null {
  if (!isObj(v)) return null;
  switch (v.kind) {
    case "page":
      return count(v.page) ? { kind: "page", page: v.page } : null;
    case "paragraph":
      return count(v.paragraph) ? { kind: "paragraph", paragraph: v.paragraph } : null;
    case "slide":
    case "notes":
      return count(v.slide) ? { kind: v.kind, slide: v.slide } : null;
    case "line":
      return count(v.line) ? { kind: "line", line: v.line } : null;
    case "cell":
      if (typeof v.sheet !== "string" || typeof v.cell !== "string" || typeof v.hidden !== "number") return null;
      return { kind: "cell", sheet: v.sheet, cell: v.cell, hidden: v.hidden };
    default:
      return null;
  }
}

function blockOf(v: unknown): Block | null {
  if (!isObj(v) || typeof v.text !== "string") return null;
  const locator = locatorOf(v.locator);
  if (!locator) return null;
  const block: Block = { locator, text: v.text };
  if (locator.kind === "cell") {
    if (typeof v.value === "string") block.value = v.value;
    if (v.formula === true) {
      block.formula = true;
      block.cached = typeof v.cached === "string" ? v.cached : null;
    }
  }
  return block;
}

// JSON round trip: plain data only, no prototypes or transferables.
function plain(v: unknown): Obj {
  if (!isObj(v)) return {};
  try {
    const copy = JSON.parse(JSON.stringify(v)) as unknown;
    return isObj(copy) ? copy : {};
  } catch {
    return {};
  }
}

export function validAnswer(data: unknown, name: string): ExtractionResult | null {
  if (!isObj(data) || typeof data.status !== "string") return null;
  if (!Array.isArray(data.blocks) || !Array.isArray(data.limitations)) return null;
  if (!STATUSES.has(data.status)) return null;
  if (!data.limitations.every((l) => typeof l === "string")) return null;
  const blocks: Block[] = [];
  for (const raw of data.blocks) {
    const b = blockOf(raw);
    if (!b) return null;
    blocks.push(b);
  }
  return {
    name,
    format: documentFormat(name),
    status: data.status as ExtractionStatus,
    fingerprint: null,
    blocks,
    metadata: plain(data.metadata),
    limitations: [...(data.limitations as string[])],
  };
}
