// Opens a PDF for viewing on the window's kept pdf.js worker (./worker).
// XFA, WebAssembly (pdf.js falls back to its JS decoders) and worker
// fetches are off; pdf.js has no eval path of its own, and the page's
// policy forbids eval anyway.
import type { PDFDocumentProxy } from "pdfjs-dist";
import { leasePdfWorker } from "./worker";

export interface OpenedPdf {
  doc: PDFDocumentProxy;
  // Width of the first page at scale 1, in PDF points.
  firstWidth: number;
  close(): void;
}

export async function openPdf(bytes: Uint8Array): Promise<OpenedPdf> {
  const { getDocument, PDFWorker } = await import("pdfjs-dist");
  const lease = leasePdfWorker(PDFWorker);
  const task = getDocument({
    // pdf.js takes the buffer over; the loaded file keeps its own.
    data: bytes.slice(),
    worker: lease.worker,
    enableXfa: false,
    useWasm: false,
    useWorkerFetch: false,
    disableAutoFetch: true,
    disableStream: true,
  });
  // The document ends on the worker; the worker itself stays for the next.
  const close = (broken: boolean) => {
    void task.destroy().catch(() => undefined);
    lease.release(broken);
  };
  try {
    const doc = await Promise.race([task.promise, lease.failed]);
    const first = await doc.getPage(1);
    const firstWidth = first.getViewport({ scale: 1 }).width;
    return { doc, firstWidth, close: () => close(false) };
  } catch (error) {
    close(true);
    throw error;
  }
}
