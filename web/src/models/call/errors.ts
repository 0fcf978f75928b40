// Provider answers turned into coded errors with Russian texts. Keys the
// provider echoes back are masked, and so is any bearer value.
import { maskSecrets } from "../lists";
import { ModelError } from "../providers";

export type Adjustment =
  | { kind: "omit_tool_choice" }
  | { kind: "omit_reasoning" }
  | { kind: "omit_tools" }
  | { kind: "context_limit"; size: number }
  | { kind: "output_cap"; tokens: number };

export interface SentParameters {
  toolChoice: boolean;
  tools: boolean;
  reasoning: boolean;
  outputLimit?: number;
  assumedWindow?: number;
}

export interface HttpFailure {
  status: number;
  body: string;
  retryAfterSeconds?: number;
  key?: string | null;
}

export class ProviderError extends ModelError {
  constructor(
    code: string,
    message: string,
    readonly status: number | null,
    readonly adjustment?: Adjustment,
    readonly retryAfterSeconds?: number,
  ) {
    super(code, message);
  }
}

// The provider's own words: the JSON error message when there is one,
// masked, white space collapsed, at most 300 characters.
export function providerText(body: string, key?: string | null): string {
  let text = body;
  try {
    const parsed = JSON.parse(body);
    const error = parsed?.error;
    const found = typeof error === "string" ? error : typeof error?.message === "string" ? error.message : typeof parsed?.message === "string" ? parsed.message : typeof parsed?.detail === "string" ? parsed.detail : null;
    if (found !== null) text = found;
  } catch {
    // plain text
  }
  return maskSecrets(text, key).replace(/\s+/g, " ").trim().slice(0, 300);
}

const CONTEXT_WORDS = /context[ _-]?(length|window|size)|maximum context|too many tokens|prompt is too long|context_length_exceeded|input is too long|num_ctx/i;
const QUOTA_WORDS = /quota|balance|insufficient|billing|payment|credits?/i;
const REASONING_WORDS = /reasoning|reasoning_effort|\bthink(ing)?\b/i;
const OUTPUT_WORDS = /max_tokens|max_completion_tokens|max_output_tokens|output limit|maximum output|completion tokens/i;
const TOOLS_UNSUPPORTED = /(does not|doesn't|do not) support tools|tools? (are|is) not supported|tool use is not supported|tool calling is not supported|function calling is not supported/i;

function numbersIn(text: string): number[] {
  return [...text.matchAll(/\d[\d,_ ]*\d|\d/g)].map((m) => Number(m[0].replace(/[,_ ]/g, ""))).filter(Number.isFinite);
}

// The largest number of at least `floor` in the text below `sent`.
export function largestBelow(text: string, sent: number, floor: number): number | undefined {
  const found = numbersIn(text).filter((n) => n >= floor && n < sent);
  return found.length > 0 ? Math.max(...found) : undefined;
}

function finish(first: string, status: number | null, second: string, own: string): string {
  const middle = status === null ? "" : ` (HTTP ${status})`;
  return `${first}${middle}${second}${own !== "" ? `: «${own}»` : "."}`;
}

export function httpError(failure: HttpFailure, sent: SentParameters): ProviderError {
  const { status } = failure;
  const own = providerText(failure.body, failure.key);
  const raw = failure.body;
  const make = (code: string, first: string, second = "", adjustment?: Adjustment, withStatus = true) =>
    new ProviderError(code, finish(first, withStatus ? status : null, second, own), status, adjustment, failure.retryAfterSeconds);

  if (status === 401 || status === 403) return make("provider_error", "Провайдер отказал в доступе", "; проверьте ключ и права на модель");
  if (status === 402 || (status === 429 && QUOTA_WORDS.test(raw))) {
    return make("provider_quota", "Провайдер сообщил об исчерпанной квоте или балансе");
  }
  if (status === 429) {
    let text = finish("Провайдер ограничил частоту запросов", 429, "", own);
    if (failure.retryAfterSeconds !== undefined) text += ` Провайдер просит подождать ${failure.retryAfterSeconds} с.`;
    return new ProviderError("provider_unavailable", text, status, undefined, failure.retryAfterSeconds);
  }
  if (status >= 500) return make("provider_unavailable", "Провайдер временно недоступен");
  if (status === 400 && sent.toolChoice && /tool_choice/i.test(raw)) {
    return make("provider_parameter_rejected", "Провайдер не принял принудительный выбор инструмента", "", { kind: "omit_tool_choice" });
  }
  if (sent.tools && TOOLS_UNSUPPORTED.test(raw)) {
    return make(
      "tools_unsupported",
      "Модель не поддерживает вызов инструментов у этого провайдера. Выберите другую модель или обычный чат",
      "",
      { kind: "omit_tools" },
      false,
    );
  }
  if (status === 404) {
    return /model/i.test(raw) ? make("model_not_found", "Провайдер не нашёл модель") : make("provider_error", "Адрес провайдера не найден");
  }
  if (status === 413 || CONTEXT_WORDS.test(raw)) {
    const assumed = sent.assumedWindow ?? Number.POSITIVE_INFINITY;
    const named = numbersIn(raw).find((n) => n >= 2_048 && n < assumed);
    if (named !== undefined) {
      return make("provider_parameter_rejected", "Окно модели меньше заявленного", "", { kind: "context_limit", size: named });
    }
    return make("context_overflow", "Запрос не поместился в окно модели");
  }
  if (status === 400 && sent.reasoning && REASONING_WORDS.test(raw)) {
    return make("provider_parameter_rejected", "Провайдер не принял настройку рассуждения", "", { kind: "omit_reasoning" });
  }
  if (status === 400 && sent.outputLimit !== undefined && sent.outputLimit > 256 && OUTPUT_WORDS.test(raw)) {
    const below = largestBelow(raw, sent.outputLimit, 256);
    const tokens = below ?? (sent.outputLimit > 1_024 ? Math.floor(sent.outputLimit / 2) : undefined);
    return make("provider_parameter_rejected", "Провайдер не принял лимит ответа", "", tokens === undefined ? undefined : { kind: "output_cap", tokens });
  }
  return make("provider_error", "Провайдер отклонил запрос");
}

// An error event inside the stream.
export interface StreamFailure {
  message?: string;
  code?: string;
  status?: number;
  type?: string;
  supplier?: string;
  reason?: string;
  traceId?: string;
}

export function streamError(failure: StreamFailure, key?: string | null): ProviderError {
  const words = `${failure.code ?? ""} ${failure.type ?? ""} ${failure.message ?? ""}`;
  const status = failure.status ?? null;
  let code = "provider_stream_error";
  let text = "Провайдер сообщил об ошибке во время передачи ответа. Задача сохранена; можно продолжить с текущего шага.";
  if (status === 401 || status === 403 || /auth|permission|unauthori[sz]ed|forbidden/i.test(words)) {
    code = "provider_error";
    text = "Провайдер отказал в доступе. Проверьте ключ и права на модель.";
  } else if (status === 402 || QUOTA_WORDS.test(words)) {
    code = "provider_quota";
    text = "Провайдер сообщил об исчерпанной квоте или балансе.";
  } else if (status === 429 || /rate.?limit|too many requests/i.test(words)) {
    text = "Провайдер ограничил частоту запросов к модели. Задача сохранена; продолжите через минуту или выберите другую модель.";
  } else if ((status !== null && status >= 500) || /overloaded|unavailable|timeout|server_error|internal/i.test(words)) {
    text = "Провайдер временно не смог ответить. Задача сохранена; можно продолжить с текущего шага.";
  } else if (status === 404 || /model_not_found|model not found|no such model/i.test(words)) {
    code = "model_not_found";
    text = "Провайдер не нашёл выбранную модель.";
  } else if (CONTEXT_WORDS.test(words)) {
    code = "context_overflow";
    text = "Запрос не поместился в окно модели.";
  } else if (/content.?(filter|policy)|moderation|safety/i.test(words)) {
    code = "provider_error";
    text = "Провайдер отклонил запрос по правилам обработки содержимого.";
  } else if (status === 400 || /invalid_request|bad request/i.test(words)) {
    code = "provider_error";
    text = "Провайдер отклонил запрос. Проверьте подключение и параметры модели.";
  }
  if (failure.supplier) text += ` Поставщик модели: ${maskSecrets(failure.supplier, key)}.`;
  if (failure.code) text += ` Код: ${maskSecrets(failure.code, key)}.`;
  if (failure.reason) text += ` Причина: ${maskSecrets(failure.reason, key).slice(0, 300)}.`;
  if (failure.traceId) text += ` Trace ID: ${failure.traceId}.`;
  return new ProviderError(code, text, status);
}

export const temporaryStreamError = (error: ProviderError) =>
  error.code === "provider_stream_error" || (error.code === "provider_unavailable" && error.status !== null);
