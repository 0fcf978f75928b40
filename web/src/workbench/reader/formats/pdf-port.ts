// Starts pdf.js's own worker, nested in the reader worker. Kept apart from
// the PDF reader so the two scripts load side by side.
import { ReaderFailure } from "../collector";

export interface PdfWorker {
  worker: Worker;
  // Rejects when the worker's script cannot load or run: such a worker
  // never answers, so its error ends the reading instead of the time limit.
  // Listened for from the start, as the error can come before the reader's
  // PDF code has loaded.
  failed: Promise<never>;
}

const UNAVAILABLE = "The isolated PDF parser is unavailable.";

export function startPdfWorker(): PdfWorker {
  let worker: Worker;
  try {
    worker = new Worker(new URL("pdfjs-dist/build/pdf.worker.min.mjs", import.meta.url), {
      type: "module",
      name: "document-reader-pdf",
    });
  } catch {
    throw new ReaderFailure("unavailable", UNAVAILABLE);
  }
  const failed = new Promise<never>((_, reject) => {
    worker.addEventListener("error", (event) => {
      event.preventDefault();
      reject(new ReaderFailure("unavailable", UNAVAILABLE));
    });
  });
  failed.catch(() => undefined);
  return { worker, failed };
}
