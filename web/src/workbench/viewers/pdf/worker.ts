// pdf.js's worker for the PDF view: one module worker for the window,
// started by the first document and kept for the next ones, so opening a
// PDF does not load and compile pdf.js's worker script again. Documents
// lease it and give it back when they close.
//
// A worker whose script failed to load, or on which a document failed to
// open, is retired: it ends as soon as no document uses it, and the next
// document starts a fresh one, so one bad file never leaves a broken or
// busy worker behind for the good ones. The window going ends it.
import type { PDFWorker } from "pdfjs-dist";

export const WORKER_FAILED_TEXT = "PDF worker could not start.";

function startPdfScript(): Worker {
  return new Worker(new URL("pdfjs-dist/build/pdf.worker.min.mjs", import.meta.url), { type: "module", name: "pdf-view" });
}

interface Kept {
  port: Worker;
  worker: PDFWorker;
  users: number;
  retired: boolean;
  // Rejects once the worker's script has failed to load.
  failed: Promise<never>;
}

export interface PdfWorkerLease {
  worker: PDFWorker;
  // Rejects when the worker cannot start: it never answers then.
  failed: Promise<never>;
  // Gives the worker back; `broken` retires it (see above). Once only.
  release(broken?: boolean): void;
}

let kept: Kept | null = null;
let watchingUnload = false;

function end(entry: Kept): void {
  if (kept === entry) kept = null;
  entry.worker.destroy();
  entry.port.terminate();
}

function start(PdfWorker: typeof PDFWorker, makePort: () => Worker): Kept {
  const port = makePort();
  let entry: Kept;
  const failed = new Promise<never>((_, reject) => {
    port.addEventListener("error", (event) => {
      event.preventDefault();
      entry.retired = true;
      if (kept === entry) kept = null;
      reject(new Error(WORKER_FAILED_TEXT));
    });
  });
  failed.catch(() => undefined);
  entry = { port, worker: new PdfWorker({ port: port as never }), users: 0, retired: false, failed };
  if (!watchingUnload && typeof window !== "undefined") {
    watchingUnload = true;
    window.addEventListener("pagehide", (event) => {
      if (!event.persisted && kept) end(kept);
    });
  }
  return entry;
}

// `makePort` starts pdf.js's worker script when a new worker is needed
// (tests pass stand-ins).
export function leasePdfWorker(PdfWorker: typeof PDFWorker, makePort: () => Worker = startPdfScript): PdfWorkerLease {
  if (!kept || kept.retired) kept = start(PdfWorker, makePort);
  const entry = kept;
  entry.users++;
  let released = false;
  return {
    worker: entry.worker,
    failed: entry.failed,
    release(broken = false) {
      if (released) return;
      released = true;
      entry.users--;
      if (broken) {
        entry.retired = true;
        if (kept === entry) kept = null;
      }
      if (entry.retired && entry.users === 0) end(entry);
    },
  };
}
