// The one place where a failure becomes what the person reads: a sentence
// that says what happened and what to do, never a bare code, a library's
// text or an exception message. Callers keep the structured code for their
// own decisions and pass the failure here only to show it.
//
// A failure may be a string, an Error or a record with `code` and
// `message`. Its message may be a native "kind:message" text, the kernel's
// "Kernel: <code>", a bare code, a library text or a sentence of its own.
import { hasCyrillic, textFor } from "../i18n/translate";
import { CODE_TEXTS, DETAIL_LABEL, GENERIC_TEXT, MESSAGE_LABEL, PROVIDER_STATUS, PROVIDER_STATUS_TEXT } from "./code-texts";
import { HTTP_STATUS, libraryText } from "./library-texts";
import { pairCodeTexts } from "./texts";

export interface ShownError {
  // The sentence.
  text: string;
  // A line under it for support: an unknown code or an untranslated
  // message; null when the sentence says it all.
  detail: string | null;
}

const CODE_SHAPE = /^[a-z][a-z0-9]*(?:[_.-][a-z0-9]+)*$/;
const KERNEL_CODE = /^Kernel: ([A-Za-z0-9_.-]+)$/;
// The native side's "kind:message": a known kind in lower-case Latin letters
// before the first colon (a URL's "https://" is no kind).
const TAGGED = /^([a-z]+):(?!\/\/)([\s\S]*)$/;
const DETAIL_CHARS = 200;

const registered = new Map<string, string>();

// A screen's own texts for codes; they win over the common table.
export function registerErrorTexts(table: Readonly<Record<string, string>>): void {
  for (const [code, text] of Object.entries(table)) registered.set(code, text);
  pairCodeTexts(table);
}

export function codeText(code: string): string | null {
  const own = registered.get(code) ?? (Object.hasOwn(CODE_TEXTS, code) ? CODE_TEXTS[code] : undefined);
  if (own !== undefined) return own;
  return PROVIDER_STATUS.test(code) ? PROVIDER_STATUS_TEXT : null;
}

// Backtick markup ("`codex login`") shows as plain text.
export function plainMarkup(text: string): string {
  return text.replace(/`([^`\n]*)`/g, "$1");
}

function partsOf(error: unknown): { code: string | null; message: string } {
  if (typeof error === "string") return { code: null, message: error.trim() };
  if (error === null || typeof error !== "object") return { code: null, message: "" };
  const record = error as { code?: unknown; message?: unknown; name?: unknown };
  const code = typeof record.code === "string" && record.code.trim() !== "" ? record.code.trim() : null;
  let message = typeof record.message === "string" ? record.message.trim() : "";
  if (message === "" && record.name === "AbortError") message = "AbortError";
  return { code, message };
}

// An English text the interface itself wrote (a translated sentence handed
// on as a failure) stays as it is.
const ownEnglish = (text: string) => textFor("ru", text) !== text;

export function explainError(error: unknown): ShownError {
  let { code, message } = partsOf(error);
  const kernel = KERNEL_CODE.exec(message);
  if (kernel) {
    code ??= kernel[1];
    message = "";
  }
  const tagged = TAGGED.exec(message);
  if (tagged && codeText(tagged[1]) !== null) {
    code ??= tagged[1];
    message = tagged[2].trim();
    // A kind whose message is no sentence of ours: the kind's sentence, the
    // message below it for support.
    if (message !== "" && !hasCyrillic(message) && !CODE_SHAPE.test(message) && libraryText(message) === null) {
      return { text: codeText(tagged[1]) ?? GENERIC_TEXT, detail: `${MESSAGE_LABEL}: ${message.slice(0, DETAIL_CHARS)}` };
    }
  }
  if (CODE_SHAPE.test(message)) {
    code ??= message;
    message = "";
  }
  const library = message === "" ? null : libraryText(message);
  if (library !== null) return { text: library, detail: HTTP_STATUS.test(message) ? `${MESSAGE_LABEL}: ${message}` : null };
  if (hasCyrillic(message)) return { text: plainMarkup(message), detail: null };
  const known = code === null ? null : codeText(code);
  if (known !== null) return { text: plainMarkup(known), detail: null };
  if (message !== "" && ownEnglish(message)) return { text: plainMarkup(message), detail: null };
  if (code !== null) return { text: GENERIC_TEXT, detail: `${DETAIL_LABEL}: ${code}` };
  if (message !== "") return { text: GENERIC_TEXT, detail: `${MESSAGE_LABEL}: ${message.slice(0, DETAIL_CHARS)}` };
  return { text: GENERIC_TEXT, detail: null };
}

// Whether a text is no sentence for a person: a bare code, a "Kernel:" or
// "kind:" code text, or a library's text.
export function isRawErrorText(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  if (CODE_SHAPE.test(trimmed) || KERNEL_CODE.test(trimmed) || libraryText(trimmed) !== null) return true;
  const tagged = TAGGED.exec(trimmed);
  return tagged !== null && codeText(tagged[1]) !== null && !hasCyrillic(tagged[2]);
}

// A text that may be a tool's own output: shown as it is unless it is raw.
export function shownText(text: string): string {
  return isRawErrorText(text) ? errorSentence(text) : text;
}

// For failures that may carry a service's own words (an account server's
// message is shown as it is): only a raw text, or none, becomes a sentence.
export function shownFailure(error: unknown): string {
  const { message } = partsOf(error);
  return message === "" || isRawErrorText(message) ? errorSentence(error) : message;
}

// The sentence, and its detail on a line of its own.
export function errorSentence(error: unknown): string {
  const shown = explainError(error);
  return shown.detail === null ? shown.text : `${shown.text}\n${shown.detail}`;
}
