// The engine's web research answer, accepted only when every rule holds:
// claims quote pages the researcher really read, every source is cited,
// every address is public, and the counts fit what the researcher did.
// Addresses come back normalised and without their fragments.
import { publicAddress } from "./address";

export interface ResearchCitation {
  sourceId: string;
  url: string;
  sha256: string;
  quote: string;
  offset: number;
}

export interface ResearchClaim {
  text: string;
  citations: ResearchCitation[];
}

export interface ResearchSource {
  id: string;
  url: string;
  sha256: string;
  title: string;
  capturedAt: string;
  truncated: boolean;
  httpStatus: number | null;
  [key: string]: unknown;
}

export interface ResearchResult {
  version: 1;
  kind: "web_research";
  citationIntegrity: "verified";
  claimEntailment: "not_assessed";
  summary: string;
  claims: ResearchClaim[];
  sources: ResearchSource[];
  openedSources?: ResearchSource[];
  limitations: string[];
  pagesRead: number;
  webCalls: number;
  searches?: number;
  status: "evidence_found" | "insufficient_evidence";
  [key: string]: unknown;
}

export const RESEARCH_LIMITS = {
  summary: 86_000,
  claims: 6,
  claimText: 320,
  citations: 3,
  quote: 240,
  quoteVisible: 24,
  quoteEnd: 8_000,
  sources: 10,
  title: 300,
  limitations: 8,
  limitation: 240,
  pages: 10,
  calls: 18,
} as const;

type Json = Record<string, unknown>;

// Lengths count characters (code points), not UTF-16 units.
const length = (text: string) => Array.from(text).length;
const isObject = (value: unknown): value is Json => !!value && typeof value === "object" && !Array.isArray(value);
const isText = (value: unknown, max: number): value is string => typeof value === "string" && length(value) <= max;
const filled = (value: unknown, max: number): value is string => isText(value, max) && value.trim() !== "";
const whole = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;

const SOURCE_ID = /^source-[1-9][0-9]?$/;
const SHA256 = /^[0-9a-f]{64}$/;

class Refused extends Error {}

function check(condition: boolean): asserts condition {
  if (!condition) throw new Refused();
}

function source(value: unknown, opened: boolean): ResearchSource {
  check(isObject(value));
  const url = publicAddress(value.url);
  check(typeof value.id === "string" && SOURCE_ID.test(value.id));
  check(url !== null);
  check(typeof value.sha256 === "string" && SHA256.test(value.sha256));
  check(isText(value.title, RESEARCH_LIMITS.title));
  check(typeof value.capturedAt === "string" && !Number.isNaN(Date.parse(value.capturedAt)));
  check(typeof value.truncated === "boolean");
  check(value.httpStatus === null || whole(value.httpStatus, 200, 399));
  if (opened) check(!("text" in value));
  return { ...(value as ResearchSource), url };
}

function sources(value: unknown, max: number, opened: boolean): ResearchSource[] {
  check(Array.isArray(value) && value.length <= max);
  const list = value.map((entry) => source(entry, opened));
  check(new Set(list.map((entry) => entry.id)).size === list.length);
  return list;
}

function citation(value: unknown, byId: ReadonlyMap<string, ResearchSource>): ResearchCitation {
  check(isObject(value));
  const cited = typeof value.sourceId === "string" ? byId.get(value.sourceId) : undefined;
  check(cited !== undefined);
  check(publicAddress(value.url) === cited.url && value.sha256 === cited.sha256);
  const quote = value.quote;
  check(isText(quote, RESEARCH_LIMITS.quote));
  check(length(quote.replace(/\s/g, "")) >= RESEARCH_LIMITS.quoteVisible);
  check(whole(value.offset, 0, RESEARCH_LIMITS.quoteEnd - length(quote)));
  return { ...(value as unknown as ResearchCitation), url: cited.url };
}

function claim(value: unknown, byId: ReadonlyMap<string, ResearchSource>): ResearchClaim {
  check(isObject(value));
  check(filled(value.text, RESEARCH_LIMITS.claimText));
  const list = value.citations;
  check(Array.isArray(list) && list.length >= 1 && list.length <= RESEARCH_LIMITS.citations);
  return { ...value, text: value.text, citations: list.map((entry) => citation(entry, byId)) };
}

function accept(value: unknown): ResearchResult {
  check(isObject(value));
  check(value.version === 1 && value.kind === "web_research");
  check(value.citationIntegrity === "verified" && value.claimEntailment === "not_assessed");
  check(filled(value.summary, RESEARCH_LIMITS.summary));
  check(whole(value.pagesRead, 0, RESEARCH_LIMITS.pages) && whole(value.webCalls, 0, RESEARCH_LIMITS.calls));
  check(value.searches === undefined || whole(value.searches, 0, RESEARCH_LIMITS.calls));
  const pagesRead = value.pagesRead;
  const found = sources(value.sources, RESEARCH_LIMITS.sources, false);
  check(found.length <= pagesRead);
  const byId = new Map(found.map((entry) => [entry.id, entry]));
  check(Array.isArray(value.claims) && value.claims.length <= RESEARCH_LIMITS.claims);
  const claims = value.claims.map((entry) => claim(entry, byId));
  const cited = new Set(claims.flatMap((entry) => entry.citations.map((c) => c.sourceId)));
  check(found.every((entry) => cited.has(entry.id)));
  check(Array.isArray(value.limitations) && value.limitations.length <= RESEARCH_LIMITS.limitations);
  check(value.limitations.every((entry) => filled(entry, RESEARCH_LIMITS.limitation)));
  check(value.status === (claims.length > 0 ? "evidence_found" : "insufficient_evidence"));
  const result = { ...value, sources: found, claims } as ResearchResult;
  if (value.openedSources !== undefined) {
    const opened = sources(value.openedSources, RESEARCH_LIMITS.pages, true);
    check(opened.length === pagesRead);
    const openedById = new Map(opened.map((entry) => [entry.id, entry]));
    check(found.every((entry) => openedById.get(entry.id)?.url === entry.url && openedById.get(entry.id)?.sha256 === entry.sha256));
    result.openedSources = opened;
  }
  return result;
}

// The research result, or null when any rule fails.
export function validResearch(value: unknown): ResearchResult | null {
  try {
    return accept(value);
  } catch (error) {
    if (error instanceof Refused) return null;
    throw error;
  }
}

// A receipt's data (JSON text or an object) as a research result, or null.
export function researchOf(data: unknown): ResearchResult | null {
  if (typeof data !== "string") return validResearch(data);
  try {
    return validResearch(JSON.parse(data));
  } catch {
    return null;
  }
}
