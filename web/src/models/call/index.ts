// The model-call client, loaded on demand (its own chunk).
export { AdjustmentStore } from "./adjustments";
export { httpError, streamError, ProviderError } from "./errors";
export { fitContext, type Budget } from "./fit";
export { modelStep, type Delta, type StepRequest, type StepResult } from "./step";
export { runDirectReply, type DirectReply } from "./rounds";
export { estimatePrompt, textTokens } from "./tokens";
export { systemClock } from "../clock";
export { defaultSettings } from "../../settings/record";
