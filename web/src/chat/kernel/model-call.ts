// The foreground model step wired to its real parts: the step input and
// step tools assembled from the run the engine handed over, and the
// model-call client performing the request.
import { promptTokens } from "../instructions/step-tools";
import { toolDefinition } from "../tools/catalogue";
import { modelStep, type StepDeps, type StepRequest } from "../../models/call/step";
import type { ChatMessage } from "../../models/call/tokens";
import { controlIssues } from "./control-check";
import type { ModelWorkContext, PreparedStep } from "./model";
import type { WorkItem } from "./poll";
import { buildStepInput, retryAfterBudgetExceeded, type RunView, type StepInputOptions, type WindowState } from "./step-input";

export type PreparerOptions = StepInputOptions & { local: boolean; format?: string };

// The step of an item, the checks of a control answer and its one repair,
// and the step's retry with less kept after the model refused the prompt as
// too large.
export function stepPreparer(optionsOf: (item: WorkItem) => PreparerOptions): Pick<ModelWorkContext, "prepare" | "check" | "shrink"> {
  const used = new WeakMap<PreparedStep, { options: PreparerOptions; window: WindowState }>();
  const assemble = (item: WorkItem, options: PreparerOptions): PreparedStep => {
    const input = buildStepInput(item.run as unknown as RunView, options);
    const step: PreparedStep = {
      messages: input.messages,
      tools: input.tools.map((entry) => toolDefinition(entry)),
      advertisedTools: input.tools.map((entry) => entry.safeName),
      modelId: options.model.id,
      format: options.format ?? "chat",
      estimatedInputTokens: promptTokens(input.messages, options.local, options.model.calibration ?? 1),
      ...(options.model.outputLimit && options.model.outputLimit > 0 ? { maxOutputTokens: options.model.outputLimit } : {}),
    };
    used.set(step, { options, window: input.window });
    return step;
  };
  return {
    prepare: (item, repair) => assemble(item, { ...optionsOf(item), ...(repair ? { repair } : {}) }),
    check: controlIssues,
    shrink: (item, step) => {
      const before = used.get(step);
      if (!before) return null;
      const next = retryAfterBudgetExceeded(item.run as unknown as RunView, before.options, before.window);
      return next ? assemble(item, { ...before.options, ...next }) : null;
    },
  };
}

export type BaseStepRequest = Omit<StepRequest, "messages" | "tools" | "signal" | "onDelta">;

export function modelStepCall(base: BaseStepRequest, deps: StepDeps): ModelWorkContext["call"] {
  return async (step, hooks) => {
    const result = await modelStep(
      {
        ...base,
        messages: step.messages as ChatMessage[],
        tools: step.tools,
        maxOutput: step.maxOutputTokens ?? base.maxOutput,
        canVoid: true,
        signal: hooks.signal,
        onDelta: (delta) => {
          if (delta.kind === "text" || delta.kind === "reasoning") hooks.onDelta({ kind: delta.kind, text: delta.text });
          else if (delta.kind === "tool") hooks.onDelta({ kind: "tool", characters: (delta.arguments ?? "").length + (delta.name ?? "").length });
          else hooks.onDelta({ kind: "reset" });
        },
      },
      deps,
    );
    return {
      text: result.text,
      ...(result.reasoning ? { reasoning: result.reasoning } : {}),
      toolCalls: result.toolCalls,
      finishReason: result.finishReason,
    };
  };
}
