// The run's profile from its task text: keyword scores for implementation
// or debugging and for evidence-gathering research, raised by code in the
// text and by the kinds of tools the run has. A specialist profile needs a
// clear lead; anything else runs as "general".
import { toolCategory } from "../instructions/step-tools";
import type { ToolEntry } from "../tools/types";

export type ProfileId = "development" | "research" | "general";

export interface RunProfile {
  id: ProfileId;
  reason: string;
}

export const PROFILE_REASONS = {
  development: "Implementation or debugging signals in the task.",
  research: "Evidence-gathering or scientific reasoning signals in the task.",
  mixed: "Mixed task signals; using the general profile.",
  none: "No clear specialist task signals; using the general profile.",
} as const;

// Word starts: each one found counts once.
const IMPLEMENTATION = [
  "implement", "fix", "bug", "debug", "refactor", "compile", "build", "error", "exception", "stack trace", "traceback", "test",
  "function", "class", "code", "endpoint", "patch", "реализ", "исправ", "почин", "баг", "ошибк", "отлад", "рефактор", "компил",
  "сборк", "собери", "функци", "класс", "код", "тест", "скрипт", "программ", "патч",
];
const RESEARCH = [
  "research", "investigat", "evidence", "study", "studies", "paper", "literature", "hypothes", "experiment", "survey", "citation",
  "scientific", "peer-review", "исслед", "доказ", "гипотез", "эксперимент", "стать", "литератур", "источник", "научн", "обзор",
  "цитат", "публикац",
];

const stems = (words: readonly string[]) => new RegExp(`(?<![\\p{L}\\p{N}_])(?:${words.join("|")})`, "giu");
const IMPLEMENTATION_WORDS = stems(IMPLEMENTATION);
const RESEARCH_WORDS = stems(RESEARCH);
const FENCE = /(^|\n) {0,3}(```|~~~)/;
const SOURCE_FILE = /(?<![\p{L}\p{N}_])[\w./-]+\.(?:ts|tsx|js|jsx|mjs|cjs|py|rs|go|c|cc|cpp|cxx|h|hpp|java|kt|swift|rb|php|cs|scala|sh|sql|vue|svelte)(?![\p{L}\p{N}_])/iu;

function keywordScore(text: string, pattern: RegExp): number {
  const found = new Set<string>();
  for (const match of text.matchAll(pattern)) found.add(match[0].toLowerCase());
  return found.size;
}

export interface ProfileSignals {
  text: string;
  tools: readonly Pick<ToolEntry, "safeName" | "mcpName" | "serverId">[];
  projectFolder?: string | null;
  // A profile set in the run's metadata wins over the scores.
  metadata?: { id: ProfileId; reason?: string } | null;
}

export function profileScores(signals: ProfileSignals): { implementation: number; research: number } {
  let implementation = keywordScore(signals.text, IMPLEMENTATION_WORDS);
  let research = keywordScore(signals.text, RESEARCH_WORDS);
  if (FENCE.test(signals.text) || SOURCE_FILE.test(signals.text)) implementation += 3;
  const categories = new Set(signals.tools.map((tool) => toolCategory(tool)));
  if (implementation >= 3) {
    if (signals.projectFolder) implementation += 1;
    for (const kind of ["project", "filesystem", "terminal"] as const) if (categories.has(kind)) implementation += 1;
  }
  if (research > 0) {
    for (const kind of ["web", "browser", "documents"] as const) if (categories.has(kind)) research += 1;
  }
  return { implementation, research };
}

export function chooseProfile(signals: ProfileSignals): RunProfile {
  if (signals.metadata) return { id: signals.metadata.id, reason: signals.metadata.reason ?? PROFILE_REASONS[signals.metadata.id === "general" ? "none" : signals.metadata.id] };
  const { implementation, research } = profileScores(signals);
  const top = Math.max(implementation, research);
  if (top >= 4 && Math.abs(implementation - research) >= 3) {
    return implementation > research ? { id: "development", reason: PROFILE_REASONS.development } : { id: "research", reason: PROFILE_REASONS.research };
  }
  return { id: "general", reason: implementation > 0 && research > 0 ? PROFILE_REASONS.mixed : PROFILE_REASONS.none };
}
