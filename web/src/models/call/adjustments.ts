// What a provider refused for a model, remembered so later steps do not
// send it again. Kept per provider and model for the page's lifetime.
import type { Adjustment } from "./errors";

export interface ModelAdjustments {
  omitToolChoice?: boolean;
  omitReasoning?: boolean;
  omitTools?: boolean;
  contextLimit?: number;
  outputCap?: number;
}

export class AdjustmentStore {
  private byModel = new Map<string, ModelAdjustments>();

  get(modelKey: string): ModelAdjustments {
    return { ...(this.byModel.get(modelKey) ?? {}) };
  }

  apply(modelKey: string, adjustment: Adjustment): void {
    const next = this.get(modelKey);
    if (adjustment.kind === "omit_tool_choice") next.omitToolChoice = true;
    else if (adjustment.kind === "omit_reasoning") next.omitReasoning = true;
    else if (adjustment.kind === "omit_tools") next.omitTools = true;
    else if (adjustment.kind === "context_limit") next.contextLimit = Math.min(next.contextLimit ?? Infinity, adjustment.size);
    else next.outputCap = Math.min(next.outputCap ?? Infinity, adjustment.tokens);
    this.byModel.set(modelKey, next);
  }
}
