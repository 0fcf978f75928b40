// The open chat's direct path: when the host has no agent engine for the
// turn, the reply's model steps go from the page straight to the provider,
// and the tool calls of the reply run through the page's tool executor.
import type { ChatEngineDeps, EngineModel } from "../engine";
import type { BaseStepRequest } from "../kernel/model-call";
import { modelStep, type StepDeps } from "../../models/call/step";
import { toolDefinition } from "../tools/catalogue";
import { toolRoutes } from "../tools/routes";
import { directExecute, type ExecutionRun, type ToolExecutor } from "../tools/executor/execute";
import type { ToolEntry } from "../tools/types";

export interface DirectSetup {
  chatId: string;
  model: () => EngineModel | null;
  // The provider request of the chat's model (endpoint, key, window),
  // resolved once per reply.
  request: (signal: AbortSignal) => Promise<BaseStepRequest>;
  // The chat's tools; none when the model takes no tools.
  registry?: () => readonly ToolEntry[];
  execute: ToolExecutor;
  run: Omit<ExecutionRun, "store" | "routes">;
  step: StepDeps;
  // Whether the reply is asked to check itself after it changed something.
  selfCheck?: boolean;
  newId?: () => string;
}

// A tool whose call may change something: not read-only and not tools_load.
function changesOf(entries: readonly ToolEntry[]): (toolName: string) => boolean {
  const readOnly = new Set(entries.filter((e) => e.annotations?.readOnlyHint === true).map((e) => e.safeName));
  return (toolName) => toolName !== "tools_load" && !readOnly.has(toolName);
}

export function directFor(setup: DirectSetup): NonNullable<ChatEngineDeps["direct"]> {
  const newId = setup.newId ?? (() => crypto.randomUUID());
  return (turn) => {
    const model = setup.model();
    const entries = model?.tools ? (setup.registry?.() ?? []) : [];
    const base = setup.request(turn.signal);
    // A request that cannot be resolved fails the first step; the copy
    // keeps the rejection from being reported as unhandled meanwhile.
    base.catch(() => undefined);
    return {
      tools: entries.map((entry) => toolDefinition(entry)),
      step: async (messages, tools, options) => {
        const request = await base;
        return modelStep(
          {
            ...request,
            messages,
            tools,
            temperature: options.temperature ?? request.temperature,
            ...(turn.maxOutput ? { maxOutput: turn.maxOutput } : {}),
            signal: turn.signal,
            onDelta: (delta) => {
              if (delta.kind === "text") turn.onText(delta.text);
              else if (delta.kind === "reasoning") turn.onReasoning(delta.text);
            },
          },
          setup.step,
        );
      },
      execute: directExecute(setup.execute, { ...setup.run, routes: toolRoutes(entries) }, { runId: `direct-${newId()}`, chatId: setup.chatId, signal: turn.signal }),
      changes: changesOf(entries),
      selfCheck: setup.selfCheck ?? true,
      ollama: model?.provider === "ollama",
    };
  };
}
