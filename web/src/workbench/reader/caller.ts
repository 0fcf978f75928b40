// The page side of extraction: checks the size, copies and fingerprints the
// bytes, then runs one dedicated module worker for this one document under
// a time limit and the caller's abort signal. Whatever happens the worker
// is terminated, and only a checked plain result is returned.
import { documentFormat } from "./format";
import { validAnswer } from "./answer";
import { LIMITS, type ExtractOptions, type ExtractionResult, type ExtractionStatus } from "./types";

export const CALLER_TEXTS = {
  notBytes: "Document bytes must be a byte array or an array buffer.",
  cancelled: "Document extraction was cancelled.",
  tooLarge: "Document exceeds the 16 MiB reader limit.",
  noHash: "This environment cannot fingerprint the document bytes.",
  noWorker: "This environment does not provide the isolated document reader.",
  noTransfer: "Document bytes could not be transferred to the isolated parser.",
  invalid: "Document parser returned an invalid response.",
  workerError: "The isolated document parser could not start or complete.",
  unreadable: "Document parser response could not be read.",
  timeout: "Document parsing exceeded its time limit.",
} as const;

// Starts the isolated reader; tests may watch the workers it makes.
export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "document-reader" });

let workerFactory: WorkerFactory = defaultFactory;

export function setReaderWorkerFactory(factory: WorkerFactory | null): void {
  workerFactory = factory ?? defaultFactory;
}

export function timeLimit(requested: number | undefined): number {
  const n = typeof requested === "number" && Number.isFinite(requested) ? requested : LIMITS.parseMs;
  return Math.min(LIMITS.parseMs, Math.max(1, n));
}

function failed(
  name: string,
  status: ExtractionStatus,
  text: string,
  fingerprint: string | null = null,
): ExtractionResult {
  return { name, format: documentFormat(name), status, fingerprint, blocks: [], metadata: {}, limitations: [text] };
}

function hex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

function viewOf(bytes: unknown): Uint8Array | null {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return null;
}

export async function extractDocument(
  bytes: unknown,
  name: string,
  options: ExtractOptions = {},
): Promise<ExtractionResult> {
  const { signal } = options;
  const view = viewOf(bytes);
  if (!view) return failed(name, "corrupt", CALLER_TEXTS.notBytes);
  if (signal?.aborted) return failed(name, "cancelled", CALLER_TEXTS.cancelled);
  if (view.byteLength > LIMITS.documentBytes) return failed(name, "resource_limit", CALLER_TEXTS.tooLarge);

  let copy: Uint8Array<ArrayBuffer>;
  let fingerprint: string;
  try {
    copy = new Uint8Array(view);
    fingerprint = hex(await crypto.subtle.digest("SHA-256", copy));
  } catch {
    return failed(name, "unavailable", CALLER_TEXTS.noHash);
  }
  if (signal?.aborted) return failed(name, "cancelled", CALLER_TEXTS.cancelled, fingerprint);

  let worker: Worker;
  try {
    worker = workerFactory();
  } catch {
    return failed(name, "unavailable", CALLER_TEXTS.noWorker, fingerprint);
  }
  const cleanups: (() => void)[] = [];
  try {
    const answer = new Promise<ExtractionResult>((resolve) => {
      const end = (status: ExtractionStatus, text: string) => resolve(failed(name, status, text, fingerprint));
      worker.onmessage = (event: MessageEvent) => {
        const result = validAnswer(event.data, name);
        if (result) resolve({ ...result, fingerprint });
        else end("unavailable", CALLER_TEXTS.invalid);
      };
      worker.onerror = (event) => {
        event.preventDefault?.();
        end("unavailable", CALLER_TEXTS.workerError);
      };
      worker.onmessageerror = () => end("unavailable", CALLER_TEXTS.unreadable);
      const timer = setTimeout(() => end("resource_limit", CALLER_TEXTS.timeout), timeLimit(options.timeLimitMs));
      cleanups.push(() => clearTimeout(timer));
      if (signal) {
        const onAbort = () => end("cancelled", CALLER_TEXTS.cancelled);
        signal.addEventListener("abort", onAbort, { once: true });
        cleanups.push(() => signal.removeEventListener("abort", onAbort));
      }
    });
    try {
      worker.postMessage({ type: "extract", bytes: copy.buffer, name }, [copy.buffer]);
    } catch {
      return failed(name, "unavailable", CALLER_TEXTS.noTransfer, fingerprint);
    }
    return await answer;
  } finally {
    for (const c of cleanups) c();
    worker.onmessage = null;
    worker.onerror = null;
    worker.onmessageerror = null;
    worker.terminate();
  }
}
