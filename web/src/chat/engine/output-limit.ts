// "Повторить с лимитом": a reply the model's output limit cut is sent again
// with a raised limit. The limit a reply was asked with is kept on it, so a
// second retry raises it again.
import { defaultOutputBudget } from "../../models/sizes";
import type { ProviderId } from "../../models/providers";
import type { EngineModel } from "./engine";

// The model-call code of a generation cut by the length limit.
export const GENERATION_LIMIT = "generation_limit";

const UNKNOWN_WINDOW = 32_000;
const RAISE_FACTOR = 2;

export const cutByOutputLimit = (error: unknown) => (error as { code?: unknown } | null)?.code === GENERATION_LIMIT;

// Twice the limit the reply was asked with (else the model's own limit
// from the user's settings, else its default output budget), up to the
// model's declared maximum output, else half its window; never below the
// previous limit.
export function raisedOutputLimit(
  previous: number | undefined,
  model: Pick<EngineModel, "provider" | "contextWindow" | "maxOutput" | "outputLimit">,
): number {
  const window = model.contextWindow ?? UNKNOWN_WINDOW;
  const asked = previous && previous > 0 ? previous : model.outputLimit;
  const base = asked && asked > 0 ? asked : defaultOutputBudget(model.provider as ProviderId, window, model.maxOutput);
  const cap = model.maxOutput && model.maxOutput > 0 ? model.maxOutput : Math.floor(window / 2);
  return Math.max(base, Math.min(base * RAISE_FACTOR, cap));
}
