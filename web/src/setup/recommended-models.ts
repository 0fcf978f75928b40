// The setup's model page learns from here which catalogue models suit this
// computer and the chosen uses: the source of recommended choices. For each
// purpose of the uses (code, reasoning, vision; general uses are left to the
// library's own recommendation) the best fitting variant of that purpose,
// then the library's general recommendations up to three in all.
import type { recommend } from "../models/library/recommend";
import type { ModelLibrary, PurposeId, Variant } from "../models/library/types";
import { registerModelChoiceSource, type ModelChoice } from "./model-choices";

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

// Three choices in all. A purpose's pick is the library's recommendation
// among its variants at the middle of their sizes, with points of the
// setup's own for a model updated lately and for a much-pulled one
// (families without a count, the built-in ones, count as that popular, as
// in the library).
const TOTAL = 3;
const PREFERENCE = 0.5;
const FRESH = { days: 120, points: 0.08 };
const POPULAR = { pulls: 1_000_000, points: 0.05 };

// What the choices are made of, all from the library's chunk.
export interface SetupRecommender {
  library: Pick<ModelLibrary, "state" | "recommend">;
  // Settles once the library has read the machine (or failed to).
  ready: Promise<void>;
  // The library's recommendation among the given variants, with a
  // screen's own points.
  recommendAmong: typeof recommend;
}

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

function setupPoints(v: Variant): number {
  let points = 0;
  if (v.updatedDays !== null && v.updatedDays <= FRESH.days) points += FRESH.points;
  if ((v.pulls ?? POPULAR.pulls) >= POPULAR.pulls) points += POPULAR.points;
  return points;
}

function choiceOf(v: Variant, label: string | null): ModelChoice {
  const detail = [label, v.parameters, v.fit === "tight" ? TIGHT_MARK : null].filter((text): text is string => !!text);
  return {
    id: v.id,
    kind: "recommended",
    title: `${v.name} ${v.tag}`,
    detail: detail.length > 0 ? detail.join(" · ") : undefined,
    sizeBytes: v.sizeBytes ?? undefined,
    family: v.family,
  };
}

export function recommendedChoices(recommender: Omit<SetupRecommender, "ready">, uses: readonly string[]): ModelChoice[] {
  const candidates = recommender.library.state().variants.filter(fits);
  if (candidates.length === 0) return [];
  const purposes = new Set(uses.map((use) => USE_PURPOSES[use]));
  const chosen: ModelChoice[] = [];
  const families = new Set<string>();
  for (const [purpose, label] of PURPOSE_PICKS) {
    if (!purposes.has(purpose)) continue;
    const own = candidates.filter((v) => v.purpose === purpose);
    const [best] = recommender.recommendAmong(own, PREFERENCE, 1, setupPoints);
    if (!best) continue;
    families.add(best.family);
    chosen.push(choiceOf(best, label));
  }
  // The library's own recommendation fills up; its first is the best
  // choice only when no purpose had a pick.
  for (const v of recommender.library.recommend(PREFERENCE, TOTAL + chosen.length)) {
    if (chosen.length >= TOTAL) break;
    if (!fits(v) || families.has(v.family)) continue;
    families.add(v.family);
    chosen.push(choiceOf(v, chosen.length === 0 ? BEST_CHOICE : null));
  }
  return chosen;
}

// `load` brings the library in when the model page first asks, so that it
// stays out of the first-run bundle. The choices wait until the library
// knows this computer's memory, or until the page goes.
export function registerRecommendedSource(load: () => Promise<SetupRecommender>): () => void {
  return registerModelChoiceSource(RECOMMENDED_SOURCE_NAME, async (input, signal) => {
    const recommender = await load();
    const left = new Promise<void>((resolve) => signal.addEventListener("abort", () => resolve(), { once: true }));
    await Promise.race([recommender.ready, left]);
    return signal.aborted ? [] : recommendedChoices(recommender, input.uses);
  });
}
