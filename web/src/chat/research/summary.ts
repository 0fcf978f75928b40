// What a reply shows of an accepted research result: the one-line summary
// of its receipt and what its activity row needs (the researcher's summary
// and limitations, and whether it found evidence).
import type { ResearchResult } from "./validate";

export const RESEARCH_TEXTS = {
  noClaims: "Подтверждаемых утверждений не получено; исследование вернуло ограничения.",
} as const;

export function researchSummaryLine(result: ResearchResult): string {
  if (result.claims.length === 0) return RESEARCH_TEXTS.noClaims;
  return `Получена выжимка: ${result.claims.length} утверждений, источников с цитатами: ${result.sources.length}. Смысл цитат требует проверки.`;
}

// Carried by the activity item of a web_research call whose result was
// accepted.
export interface ResearchActivity {
  evidence: boolean;
  summary: string;
  limitations: string[];
}

// `cut` shortens the summary the way the item's output is shortened.
export function researchActivity(result: ResearchResult, cut: (text: string) => string): ResearchActivity {
  return { evidence: result.status === "evidence_found", summary: cut(result.summary), limitations: [...result.limitations] };
}
