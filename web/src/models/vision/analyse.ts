// The local image analyser: a confirmed local vision model describes the
// images. It gets only the images and the user's question (no history, no
// tools), at temperature 0, within the chosen output and time limits. A
// description that was cut, late or too large is never passed on.
import type { Clock } from "../clock";
import { AdjustmentStore } from "../call/adjustments";
import { modelStep } from "../call/step";
import type { ChatMessage } from "../call/tokens";
import { ModelError, assertProviderAllowed, providerRecord, splitModelId } from "../providers";
import type { SettingsRecord } from "../../settings/record";
import { checkVisionModel, CONSENT_TEXT, onThisMachine, providerBase, VISION_PROVIDERS } from "./info";
import { DEFAULT_VISION_OPTIONS, optionProblems, thinkFlag, type VisionOptions } from "./options";

export const TIMEOUT_TEXT = "Локальный анализ превысил лимит времени. Описание не передано. Попробуйте меньше изображений или другую VLM.";
export const OUTPUT_EXHAUSTED_TEXT =
  "VLM исчерпала лимит ответа. Незавершённое описание не передано. Попробуйте меньший фрагмент изображения или другую VLM.";
export const TOO_LARGE_TEXT = "Описание изображения превысило допустимый размер.";
export const LOCAL_DISABLED_TEXT = "Провайдер выключен.";

// The largest description passed on, in characters: well above what a
// finished answer within the 4,096-token limit reaches, and small enough
// to travel in the user's message.
export const MAX_DESCRIPTION_CHARS = 24_000;

// What the analyser asks of the model besides the user's question.
export const ANALYSER_INSTRUCTION =
  "Опиши изображения для модели, которая их не видит: всё, что нужно для ответа на вопрос пользователя, — текст, числа, элементы и их расположение. Не додумывай того, чего не видно.";

export interface VisionImage {
  mediaType: string; // "image/png"
  base64: string;
}

export interface AnalyseRequest {
  settings: SettingsRecord;
  modelId: string;
  // The user chose this model and pressed "Разрешить локальный анализ".
  consent: boolean;
  images: readonly VisionImage[];
  question: string;
  options?: Partial<VisionOptions>;
  signal?: AbortSignal;
}

export interface AnalyseDeps {
  fetch: typeof fetch;
  clock: Clock;
  adjustments?: AdjustmentStore;
}

export interface VisionAnalysis {
  modelId: string;
  text: string;
}

class TimeLimit extends Error {}

function refuse(): never {
  throw new ModelError("vision_consent_required", CONSENT_TEXT);
}

// The model id, provider and base, or the refusal: no consent, a model
// that is not a local one, a provider kept away or switched off, a server
// that is not on this machine.
function admitted(request: AnalyseRequest) {
  if (!request.consent) refuse();
  const { provider, model } = splitModelId(request.modelId);
  assertProviderAllowed(request.settings, provider);
  if (!VISION_PROVIDERS.includes(provider)) refuse();
  if (!providerRecord(request.settings, provider).enabled) throw new ModelError("provider_disabled", LOCAL_DISABLED_TEXT);
  const base = providerBase(request.settings, provider);
  if (!onThisMachine(base)) refuse();
  return { provider, model, base };
}

function userMessage(provider: string, request: AnalyseRequest): ChatMessage {
  if (provider === "ollama") return { role: "user", content: request.question, images: request.images.map((i) => i.base64) };
  return {
    role: "user",
    content: [
      { type: "text", text: request.question },
      ...request.images.map((i) => ({ type: "image_url", image_url: { url: `data:${i.mediaType};base64,${i.base64}` } })),
    ],
  };
}

export async function analyseImages(request: AnalyseRequest, deps: AnalyseDeps): Promise<VisionAnalysis> {
  const { provider, model, base } = admitted(request);
  const options: VisionOptions = { ...DEFAULT_VISION_OPTIONS, ...request.options };
  const early = optionProblems(options, true);
  if (early.length > 0) throw new ModelError("vision_option_invalid", early[0].text);

  const info = await checkVisionModel(request.settings, request.modelId, deps, request.signal);
  if (!info.vision) refuse();
  const problems = optionProblems(options, info.thinkingSwitch);
  if (problems.length > 0) throw new ModelError("vision_option_invalid", problems[0].text);

  const controller = new AbortController();
  const onAbort = () => controller.abort(request.signal?.reason);
  request.signal?.addEventListener("abort", onAbort, { once: true });
  deps.clock.sleep(options.timeLimitSeconds * 1000, controller.signal).then(
    () => controller.abort(new TimeLimit()),
    () => undefined,
  );
  try {
    const result = await modelStep(
      {
        settings: request.settings,
        provider,
        model,
        endpoint: { base, headers: {}, agent: false, loopbackProxy: false },
        key: null,
        messages: [{ role: "system", content: ANALYSER_INSTRUCTION }, userMessage(provider, request)],
        temperature: 0,
        maxOutput: options.maxOutputTokens,
        think: thinkFlag(options.thinking, info),
        contextSize: info.contextSize,
        visionConfirmed: true,
        signal: controller.signal,
      },
      { fetch: deps.fetch, clock: deps.clock, adjustments: deps.adjustments ?? new AdjustmentStore() },
    );
    const text = result.text.trim();
    if (text.length > MAX_DESCRIPTION_CHARS) throw new ModelError("vision_description_too_large", TOO_LARGE_TEXT);
    return { modelId: request.modelId, text };
  } catch (error) {
    if (controller.signal.reason instanceof TimeLimit) throw new ModelError("vision_timeout", TIMEOUT_TEXT);
    if (error instanceof ModelError && error.code === "generation_limit") throw new ModelError("vision_output_exhausted", OUTPUT_EXHAUSTED_TEXT);
    throw error;
  } finally {
    request.signal?.removeEventListener("abort", onAbort);
    controller.abort();
  }
}
