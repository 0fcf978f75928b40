// One model step: checks, format, context fitting, the request, recovery
// from refused parameters, stream reading and retries. Every wait goes
// through the clock seam; one AbortSignal ends everything.
import { systemClock, type Clock } from "../clock";
import type { Endpoint } from "../endpoints";
import type { SettingsRecord } from "../../settings/record";
import { assertProviderAllowed, ModelError, type ProviderId } from "../providers";
import type { AdjustmentStore } from "./adjustments";
import { httpError, ProviderError } from "./errors";
import { fitContext, type Budget } from "./fit";
import { requestBody, requestUrl, type Transport } from "./request";
import { mayRetry, parseRetryAfter, retryDelayMs, temporaryStatus } from "./retry";
import { INFERENCE_IDLE_MS, readStream, StreamCut, type StepOutput } from "./read";
import { imageCount, type ChatMessage } from "./tokens";
import { codeText } from "../../frame/errors/shown";

export const MAX_PARAMETER_RECOVERIES = 3;

export type Delta =
  | { kind: "text"; text: string }
  | { kind: "reasoning"; text: string }
  | { kind: "tool"; index: number; id?: string; name?: string; arguments?: string }
  | { kind: "reset" };

export interface StepRequest {
  settings: SettingsRecord;
  provider: ProviderId;
  model: string; // as the provider knows it
  endpoint: Endpoint;
  key: string | null;
  responsesApi?: boolean;
  messages: ChatMessage[];
  tools?: unknown[];
  toolChoice?: unknown;
  reasoningEffort?: string;
  think?: boolean;
  temperature?: number;
  contextSize?: number;
  maxOutput?: number;
  calibration?: number;
  imageReserve?: number;
  wholeHistory?: boolean;
  runtimeAutoContext?: boolean;
  mediaModel?: boolean;
  visionConfirmed?: boolean;
  extras?: Record<string, unknown>;
  canVoid?: boolean;
  signal?: AbortSignal;
  onDelta?: (delta: Delta) => void;
  onBudget?: (budget: Budget) => void;
}

export interface StepDeps {
  fetch: typeof fetch;
  clock: Clock;
  adjustments: AdjustmentStore;
  // Times the wait for each chunk of a stream (the system clock when
  // absent), apart from `clock` so that retry waits stay countable.
  idleClock?: Clock;
}

export interface StepResult extends StepOutput {
  budget: Budget;
  attempts: number;
}

const LOCAL: readonly ProviderId[] = ["kavorent", "ollama", "lmstudio"];
// Whether the step estimates this provider's tokens at the local rate.
export const localEstimate = (provider: string) => LOCAL.includes(provider as ProviderId);

function transportOf(request: StepRequest): Transport {
  if (request.provider === "ollama") return "ollama";
  if (request.provider === "kavorent" || request.provider === "lmstudio") return "chat";
  return request.responsesApi ? "responses" : "chat";
}

// The runtime in automatic context mode: the loaded model and its context
// are read, and the model is loaded with "auto" when they do not fit.
async function runtimeWindow(request: StepRequest, deps: StepDeps): Promise<number> {
  const base = request.endpoint.base;
  const system = await deps.fetch(`${base}/api/system`, { signal: request.signal }).then((r) => r.json()).catch(() => null);
  const loaded = system?.current_model === request.model;
  const size = Number(system?.context_size);
  if (loaded && Number.isFinite(size) && size > 0 && (!request.contextSize || size >= request.contextSize)) return size;
  const response = await deps.fetch(`${base}/api/models/${encodeURIComponent(request.model)}/load`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ gpu_layers: -1, context_size: request.contextSize ?? 8192, context_mode: "auto" }),
    signal: request.signal,
  });
  const text = await response.text();
  if (!response.ok) throw new ModelError("runtime_load_failed", `runtime load: ${text}`);
  const answer = JSON.parse(text || "{}");
  const chosen = Number(answer?.context_size);
  if (!Number.isFinite(chosen) || chosen <= 0) {
    throw new ModelError("runtime_context_missing", "Runtime не сообщил выбранный размер контекста. Обновите runtime.");
  }
  return chosen;
}

function hasImages(messages: ChatMessage[]): boolean {
  return messages.some((m) => imageCount(m) > 0);
}

export async function modelStep(request: StepRequest, deps: StepDeps): Promise<StepResult> {
  assertProviderAllowed(request.settings, request.provider);
  if (request.mediaModel) {
    throw new ModelError("non_chat_model", "Выберите текстовую модель: генераторы медиа не запускают агентный цикл.");
  }
  if (hasImages(request.messages) && !request.visionConfirmed) {
    throw new ModelError("vision_unavailable", "Этот путь модели не подтверждает поддержку изображений. Выберите VLM или описание.");
  }
  const transport = transportOf(request);
  const url = requestUrl(request.endpoint.base, transport);
  const modelKey = `${request.provider}:${request.model}`;
  const local = localEstimate(request.provider);

  let window = request.contextSize;
  let autoOutput = false;
  if (request.provider === "kavorent" && request.runtimeAutoContext) {
    window = await runtimeWindow(request, deps);
    autoOutput = true;
  }

  let recoveries = 0;
  let attempt = 0;
  for (;;) {
    attempt += 1;
    const adjust = deps.adjustments.get(modelKey);
    const tools = adjust.omitTools ? [] : (request.tools ?? []);
    const contextSize = adjust.contextLimit !== undefined && window !== undefined ? Math.min(window, adjust.contextLimit) : (window ?? adjust.contextLimit);
    const requestedOutput = request.maxOutput;
    const fitted = fitContext({
      messages: request.messages,
      tools,
      local,
      contextSize,
      maxOutput: requestedOutput !== undefined && adjust.outputCap !== undefined ? Math.min(requestedOutput, adjust.outputCap) : requestedOutput ?? adjust.outputCap,
      calibration: request.calibration,
      imageReserve: request.imageReserve,
      wholeHistory: request.wholeHistory,
      autoOutput,
      singleSystem: request.provider === "kavorent" || request.provider === "lmstudio",
    });
    request.onBudget?.(fitted.budget);
    const toolChoice = adjust.omitToolChoice || tools.length === 0 ? undefined : request.toolChoice;
    const reasoningEffort = adjust.omitReasoning ? undefined : request.reasoningEffort;
    const think = adjust.omitReasoning ? undefined : request.think;
    const body = requestBody({
      provider: request.provider,
      model: request.model,
      transport,
      messages: fitted.messages,
      tools,
      toolChoice,
      reasoningEffort,
      think,
      temperature: request.temperature,
      outputTokens: fitted.budget.outputTokens,
      contextSize,
      extras: request.extras,
    });
    const headers: Record<string, string> = { "Content-Type": "application/json", ...request.endpoint.headers };
    if (request.key) headers.Authorization = `Bearer ${request.key}`;

    let visible = false;
    const onDelta = (delta: Delta) => {
      if (delta.kind === "text" || delta.kind === "tool") visible = true;
      request.onDelta?.(delta);
    };
    let failure: { error: ModelError; temporary: boolean; rateLimited: boolean; retryAfter?: number };
    try {
      const response = await deps.fetch(url, { method: "POST", headers, body: JSON.stringify(body), signal: request.signal });
      if (!response.ok) {
        const text = await response.text().catch(() => "");
        const retryAfter = parseRetryAfter(response.headers.get("retry-after"), deps.clock.now());
        const error = httpError(
          { status: response.status, body: text, retryAfterSeconds: retryAfter, key: request.key },
          {
            toolChoice: toolChoice !== undefined,
            tools: tools.length > 0,
            reasoning: reasoningEffort !== undefined || think !== undefined,
            outputLimit: fitted.budget.outputTokens,
            assumedWindow: contextSize,
          },
        );
        if (error.adjustment) deps.adjustments.apply(modelKey, error.adjustment);
        if (response.status === 400 || error.code === "tools_unsupported") {
          if (error.adjustment && recoveries < MAX_PARAMETER_RECOVERIES) {
            recoveries += 1;
            attempt -= 1; // a recovered parameter is not a failed attempt
            continue;
          }
        }
        if (error.adjustment?.kind === "context_limit" && recoveries < MAX_PARAMETER_RECOVERIES) {
          recoveries += 1;
          attempt -= 1;
          continue;
        }
        failure = {
          error,
          temporary: temporaryStatus(response.status) && error.code !== "provider_quota",
          rateLimited: response.status === 429,
          retryAfter,
        };
      } else {
        const output = await readStream(response, transport, onDelta, request.key, { clock: deps.idleClock ?? systemClock, ms: INFERENCE_IDLE_MS });
        return { ...output, budget: fitted.budget, attempts: attempt };
      }
    } catch (error) {
      if (request.signal?.aborted) throw request.signal.reason ?? error;
      if (error instanceof StreamCut) {
        failure = { error: new ModelError("incomplete_stream", "Ответ модели оборвался до завершения."), temporary: true, rateLimited: false };
      } else if (error instanceof ProviderError) {
        failure = {
          error,
          temporary: error.code === "provider_stream_error" || error.code === "provider_unavailable",
          rateLimited: /частоту/.test(error.message),
        };
      } else if (error instanceof ModelError) {
        throw error;
      } else {
        failure = {
          // The transport's own text (fetch's "Load failed", …) is no sentence
          // for a person: the code's text says what to do.
          error: new ModelError("network_error", codeText("network_error") ?? ""),
          temporary: true,
          rateLimited: false,
        };
      }
    }
    const canVoid = request.canVoid === true;
    if (!mayRetry(failure, attempt, { toolStarted: false, visibleOutput: visible, canVoid })) throw failure.error;
    if (visible) request.onDelta?.({ kind: "reset" });
    await deps.clock.sleep(retryDelayMs(attempt, failure.rateLimited, failure.retryAfter), request.signal);
  }
}
