// The setup's model page learns from here which catalogue models suit this
// computer and the chosen uses: the source of recommended choices. For each
// purpose of the uses (code, reasoning, vision; general uses are left to the
// library's own recommendation) the best fitting variant of that purpose,
// then the library's general recommendations up to three in all.
import { registerModelChoiceSource, type ModelChoice } from "../../setup/model-choices";
import type { recommendationScore } from "./recommend";
import type { ModelLibrary, PurposeId, Variant } from "./types";

export const RECOMMENDED_SOURCE_NAME = "recommended";

// The setup's uses (profile.uses) and the purpose each stands for.
const USE_PURPOSES: Record<string, PurposeId> = {
  code: "code",
  texts: "general",
  documents: "general",
  research: "reasoning",
  images: "vision",
  study: "general",
};

// The purposes that get a pick of their own, in the order shown.
const PURPOSE_PICKS: readonly [PurposeId, string][] = [
  ["code", "Для кода"],
  ["reasoning", "Для анализа"],
  ["vision", "Для картинок"],
];

const BEST_CHOICE = "Лучший выбор";
const TIGHT_MARK = "впритык по памяти";

// Three choices in all; the library's score for the middle of the sizes
// that fit, with points of the setup's own for a model updated lately and
// for a much-pulled one (families without a count, the built-in ones,
// count as that popular, as in the library).
const TOTAL = 3;
const PREFERENCE = 0.5;
const FRESH = { days: 120, points: 0.08 };
const POPULAR = { pulls: 1_000_000, points: 0.05 };

export type SetupLibrary = Pick<ModelLibrary, "state" | "recommend">;
// The library's score of a variant (recommend.ts), brought in with the
// library itself.
export type VariantScore = typeof recommendationScore;

// A variant this computer can run: sized, neither an embedding model nor a
// specialised one, and known to fit (comfortably or just).
function fits(v: Variant): boolean {
  return (
    v.sizeBytes !== null &&
    v.sizeBytes > 0 &&
    v.purpose !== "embedding" &&
    !v.capabilities.includes("embedding") &&
    !v.specialized &&
    (v.fit === "comfortable" || v.fit === "tight")
  );
}

function setupScore(score: VariantScore, v: Variant, largest: number): number {
  let points = score(v, largest, PREFERENCE);
  if (v.updatedDays !== null && v.updatedDays <= FRESH.days) points += FRESH.points;
  if ((v.pulls ?? POPULAR.pulls) >= POPULAR.pulls) points += POPULAR.points;
  return points;
}

function choiceOf(v: Variant, label: string | null): ModelChoice {
  const detail = [label, v.parameters, v.fit === "tight" ? TIGHT_MARK : null].filter((part): part is string => !!part);
  return {
    id: v.id,
    kind: "recommended",
    title: `${v.name} ${v.tag}`,
    detail: detail.length > 0 ? detail.join(" · ") : undefined,
    sizeBytes: v.sizeBytes ?? undefined,
    family: v.family,
  };
}

export function recommendedChoices(library: SetupLibrary, score: VariantScore, uses: readonly string[]): ModelChoice[] {
  const candidates = library.state().variants.filter(fits);
  if (candidates.length === 0) return [];
  const largest = Math.max(...candidates.map((v) => v.sizeBytes ?? 0));
  const purposes = new Set(uses.map((use) => USE_PURPOSES[use]));
  const chosen: ModelChoice[] = [];
  const families = new Set<string>();
  for (const [purpose, label] of PURPOSE_PICKS) {
    if (!purposes.has(purpose)) continue;
    let best: Variant | null = null;
    let bestScore = -Infinity;
    for (const v of candidates) {
      if (v.purpose !== purpose || families.has(v.family)) continue;
      const points = setupScore(score, v, largest);
      if (points > bestScore) [best, bestScore] = [v, points];
    }
    if (!best) continue;
    families.add(best.family);
    chosen.push(choiceOf(best, label));
  }
  const picked = chosen.length;
  for (const v of library.recommend(PREFERENCE, TOTAL + picked)) {
    if (chosen.length >= TOTAL) break;
    if (!fits(v) || families.has(v.family)) continue;
    families.add(v.family);
    chosen.push(choiceOf(v, picked === 0 && chosen.length === 0 ? BEST_CHOICE : null));
  }
  return chosen;
}

// The library knows this computer's memory a moment after it starts; the
// choices wait for that, or until the page goes. A failed read leaves the
// memory unknown for good (and nothing recommended), so the wait is bounded:
// the page's other choices are gathered with these.
function whenMachineKnown(library: Pick<ModelLibrary, "state" | "subscribe">, signal: AbortSignal, machineWaitMs: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const finish = () => {
      unsubscribe();
      clearTimeout(timer);
      signal.removeEventListener("abort", finish);
      resolve();
    };
    const unsubscribe = library.subscribe(() => {
      if (library.state().machine !== null) finish();
    });
    const timer = setTimeout(finish, machineWaitMs);
    signal.addEventListener("abort", finish);
    if (library.state().machine !== null || signal.aborted) finish();
  });
}

const MACHINE_WAIT_MS = 30_000;

export interface SetupRecommender {
  library: Pick<ModelLibrary, "state" | "subscribe" | "recommend">;
  score: VariantScore;
}

// `load` brings the library in when the model page first asks, so that it
// stays out of the first-run bundle.
export function registerRecommendedSource(load: () => Promise<SetupRecommender>): () => void {
  return registerModelChoiceSource(RECOMMENDED_SOURCE_NAME, async (input, signal) => {
    const { library, score } = await load();
    await whenMachineKnown(library, signal, MACHINE_WAIT_MS);
    return signal.aborted ? [] : recommendedChoices(library, score, input.uses);
  });
}
