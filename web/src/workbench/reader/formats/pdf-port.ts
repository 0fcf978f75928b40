// Starts pdf.js's own worker, nested in the reader worker. Kept apart from
// the PDF reader so the two scripts load side by side.
import { ReaderFailure } from "../collector";

export function startPdfWorker(): Worker {
  try {
    return new Worker(new URL("pdfjs-dist/build/pdf.worker.min.mjs", import.meta.url), {
      type: "module",
      name: "document-reader-pdf",
    });
  } catch {
    throw new ReaderFailure("unavailable", "The isolated PDF parser is unavailable.");
  }
}
