// The facts other code reports to the telemetry client: answers and failed
// automatic runtime starts. The client itself is a chunk loaded at boot;
// until it has installed its sink, a reported fact is dropped. Small on
// purpose: the chat and the runtime start-up import it.

export type ProviderKind = "zendrik" | "ollama" | "lmstudio" | "codex" | "cloud";

// The kind of an answering provider as usage counts it: the local runtime
// (or no provider at all) is "zendrik"; every other provider that is not a
// local application or Codex counts as "cloud". Never a model name or URL.
export function providerKind(provider: string | null | undefined): ProviderKind {
  if (!provider || provider === "kavorent") return "zendrik";
  if (provider === "ollama" || provider === "lmstudio" || provider === "codex") return provider;
  return "cloud";
}

export interface TelemetrySink {
  answer(outcome: "completed" | "failed", kind: ProviderKind): void;
  runtimeStartFailed(): void;
}

let sink: TelemetrySink | null = null;

// Installs the client's sink (null removes it).
export function setTelemetrySink(next: TelemetrySink | null): void {
  sink = next;
}

function tell(deliver: (to: TelemetrySink) => void): void {
  if (!sink) return;
  try {
    deliver(sink);
  } catch {
    // Counting must never break the caller.
  }
}

interface ShownMessage {
  id: string;
  role: string;
  isCancelled?: boolean;
}

// The chat engine's `notify` with its reply events also counted: a
// completed answer the user did not cancel, or a failed one, with the
// provider of the chat's model at that moment.
export function countingAnswers<E extends { kind: string; assistantId: string }>(
  notify: (event: E) => void,
  messages: () => readonly ShownMessage[],
  provider: () => string | null | undefined,
): (event: E) => void {
  return (event) => {
    notify(event);
    if (event.kind === "completed") {
      const reply = messages().find((m) => m.id === event.assistantId);
      if (reply?.role === "assistant" && reply.isCancelled) return;
      tell((to) => to.answer("completed", providerKind(provider())));
    } else if (event.kind === "failed") {
      tell((to) => to.answer("failed", providerKind(provider())));
    }
  };
}

// The automatic runtime start's Ensure failed.
export function reportRuntimeStartFailed(): void {
  tell((to) => to.runtimeStartFailed());
}
