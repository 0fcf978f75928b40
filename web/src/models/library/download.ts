// The pieces of a catalogue download: the registry name and tag of a
// variant, the address the runtime downloads from, the progress the
// runtime reports as a fraction and a text, and what a failure shows and
// reports.
import { t } from "../../frame/i18n/language";

export const DOWNLOAD_TEXTS = {
  noDesktop: "Выберите уже установленную модель или импортируйте локальный GGUF",
  preparing: "подготовка",
  notInCatalogue: "Файл модели не найден в каталоге.",
  notStarted: "Runtime не начал скачивание.",
  failed: "Скачивание не удалось.",
  downloading: "скачивается",
  unreachable: "Runtime Zendrik не отвечает. Запустите его в настройках и повторите.",
  offline: "Сети нет: размеры взяты из сохранённых данных, скачивание недоступно.",
} as const;

export type FailureReason = "runtime_unreachable" | "disk_full" | "checksum" | "not_found" | "other";

// A failure the library itself names, with the reason it reports.
export class DownloadError extends Error {
  constructor(
    message: string,
    readonly reason: FailureReason,
  ) {
    super(message);
  }
}

// "qwen3:8b" -> qwen3 and 8b; without a tag, "latest".
export function registryNameAndTag(id: string): { name: string; tag: string } {
  const colon = id.lastIndexOf(":");
  if (colon <= 0 || colon === id.length - 1) return { name: colon === id.length - 1 ? id.slice(0, -1) : id, tag: "latest" };
  return { name: id.slice(0, colon), tag: id.slice(colon + 1) };
}

// "{family}-{tag}-{quantization}.gguf" with every character other than a
// letter, digit, ".", "_" or "-" turned into "-"; an unknown quantization
// is left out rather than leaving a dangling "-".
export function downloadFileName(family: string, tag: string, quantization: string | null): string {
  const parts = [family, tag, quantization ?? ""].filter((p) => p !== "");
  return `${parts.join("-").replace(/[^A-Za-z0-9._-]/g, "-")}.gguf`;
}

// The runtime names the downloaded file after the address's last part, so
// the blob address gets the file name after "?/".
export function downloadSourceUrl(weightsUrl: string, family: string, tag: string, quantization: string | null): string {
  return `${weightsUrl}?/${downloadFileName(family, tag, quantization)}`;
}

export function sha256Of(digest: string): string {
  return digest.startsWith("sha256:") ? digest.slice("sha256:".length) : digest;
}

// Megabytes below a gigabyte, else gigabytes with one decimal.
export function sizeText(bytes: number): string {
  if (bytes < 1e9) return t("{n} МБ", { n: Math.round(Math.max(0, bytes) / 1e6) });
  return t("{n} ГБ", { n: (bytes / 1e9).toFixed(1) });
}

type Raw = Record<string, unknown>;
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

export interface PulledStatus {
  status: string;
  errorMessage: string | null;
  fraction: number | null;
  text: string;
}

// One answer of the model's status route.
export function pulledStatus(answer: unknown): PulledStatus {
  const raw = (typeof answer === "object" && answer !== null ? answer : {}) as Raw;
  const status = typeof raw.status === "string" ? raw.status : "";
  const errorMessage = typeof raw.error_message === "string" && raw.error_message.trim() !== "" ? raw.error_message : null;
  const total = count(raw.total_bytes);
  const done = count(raw.downloaded_bytes);
  const percent = count(raw.download_progress);
  const speed = count(raw.speed_bytes_per_sec);
  let fraction: number | null = null;
  if (total !== null && total > 0 && done !== null) fraction = Math.min(0.99, done / total);
  else if (percent !== null) fraction = Math.min(0.99, percent / 100);
  let text: string = t(DOWNLOAD_TEXTS.downloading);
  if (total !== null && total > 0 && done !== null) {
    const values = { downloaded: sizeText(done), total: sizeText(total) };
    text =
      speed === null
        ? t("{downloaded} из {total}", values)
        : t("{downloaded} из {total} · {speed}/с", { ...values, speed: sizeText(speed) });
  }
  return { status, errorMessage, fraction, text };
}

// A request that never reached the runtime: fetch rejects with a TypeError.
export function isConnectionFailure(error: unknown): boolean {
  if (error instanceof DownloadError) return error.reason === "runtime_unreachable";
  if (error instanceof TypeError) return true;
  const message = error instanceof Error ? error.message : String(error);
  return /failed to fetch|networkerror|load failed|fetch failed|econnrefused/i.test(message);
}

// What the user reads: the runtime's own words without the route's label.
export function failureText(error: unknown): string {
  if (isConnectionFailure(error)) return t(DOWNLOAD_TEXTS.unreachable);
  const message = error instanceof Error ? error.message : String(error);
  return message.replace(/^runtime pull: /, "");
}

// The reason telemetry carries: a class of failure, never its text.
export function failureReason(error: unknown): FailureReason {
  if (error instanceof DownloadError && error.reason !== "other") return error.reason;
  if (isConnectionFailure(error)) return "runtime_unreachable";
  const message = error instanceof Error ? error.message : String(error);
  if (/no space|disk full|enospc|quota|места/i.test(message)) return "disk_full";
  if (/sha-?256|checksum|digest|hash|контрольн/i.test(message)) return "checksum";
  if (/not found|404|не найден/i.test(message)) return "not_found";
  return "other";
}

// The name a link download gets when none is typed: the file's name
// without ".gguf".
export function nameFromUrl(url: string): string {
  let path = url;
  try {
    path = new URL(url).pathname;
  } catch {
    // Not an absolute address: its own last part.
  }
  const last = path.split(/[/\\]/).filter((p) => p !== "").pop() ?? "";
  let decoded = last;
  try {
    decoded = decodeURIComponent(last);
  } catch {
    // Keep the raw text.
  }
  return decoded.replace(/\.gguf$/i, "") || "model";
}
