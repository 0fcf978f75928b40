// PDF text through pdf.js, whose own worker runs nested inside the reader
// worker with XFA, WebAssembly, worker fetches and font faces off (pdf.js
// has no eval path of its own).
import { getDocument, PDFWorker } from "pdfjs-dist";
import type { Collector } from "../collector";
import { LIMITS } from "../types";
import type { PdfWorker } from "./pdf-port";
import { ensureStreamIteration } from "./stream-iteration";

const PIPELINE = 32;

// `nested` is pdf.js's worker, started by the caller; it is always ended
// here.
export async function readPdf(bytes: Uint8Array, c: Collector, nested: PdfWorker) {
  ensureStreamIteration();
  const pdfjsWorker = new PDFWorker({ port: nested.worker as never });
  const task = getDocument({
    data: bytes,
    worker: pdfjsWorker,
    enableXfa: false,
    useWasm: false,
    useWorkerFetch: false,
    disableFontFace: true,
    useSystemFonts: false,
    stopAtErrors: true,
    isOffscreenCanvasSupported: false,
    isImageDecoderSupported: false,
    disableAutoFetch: true,
    disableStream: true,
  });
  try {
    const doc = await Promise.race([task.promise, nested.failed]);
    const total = doc.numPages;
    const count = Math.min(total, LIMITS.pdfPages);
    let processed = 0;
    let empty = 0;
    // Pages are asked for a few ahead, so the PDF worker never waits on a
    // round trip; at most PIPELINE pages are read past a text limit.
    // No page.cleanup(): text reading leaves nothing on the page to free,
    // and each call would cost the PDF worker one more message per page.
    const pageText = async (n: number) => {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      let text = "";
      for (const item of content.items) {
        if (!("str" in item)) continue;
        text += item.str + (item.hasEOL ? "\n" : " ");
      }
      return text.trim();
    };
    const pending: Promise<string>[] = [];
    let asked = 0;
    const ask = () => {
      while (asked < count && pending.length < PIPELINE) {
        const next = pageText(++asked);
        next.catch(() => undefined);
        pending.push(next);
      }
    };
    ask();
    for (let n = 1; n <= count; n++) {
      if (c.full) {
        c.note("Extracted text limit reached; remaining PDF pages were not read.");
        break;
      }
      const text = await Promise.race([pending.shift()!, nested.failed]);
      ask();
      processed++;
      if (text === "") empty++;
      else c.add({ kind: "page", page: n }, text);
    }
    // Pages asked ahead of a stop still settle before the document closes.
    await Promise.allSettled(pending);
    if (count < total) c.note(`Only the first ${count} of ${total} PDF pages were read.`);
    c.inform(
      "PDF text order and table layout may differ from the visual page; images are not read and OCR is not performed.",
    );
    if (empty > 0) {
      c.inform(`${empty} processed PDF page(s) have no extractable text and may contain scans or images.`);
      if (empty < processed) c.note("Some PDF pages have no extractable text.");
    }
    return { pages: total, processedPages: processed, emptyPages: empty };
  } finally {
    // The PDF worker is ended outright, not through pdf.js's goodbye round
    // trip: the answer goes out without waiting for it, and a PDF worker
    // that never started would never answer it (pdf.js's destroy waits for
    // the document request first). pdf.js's own side is then let go.
    nested.worker.terminate();
    task.destroy().catch(() => undefined);
    pdfjsWorker.destroy();
  }
}
