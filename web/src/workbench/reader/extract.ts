// The worker side of extraction: picks the format, runs its reader under the
// block rule, and turns every failure into a result with one limitation.
import { Collector, failure, ReaderFailure, statusOfError } from "./collector";
import { ACCEPTED_FORMATS, documentFormat } from "./format";
import { startPdfWorker } from "./formats/pdf-port";
import { readText } from "./formats/text";
import type { ExtractionResult } from "./types";

export function unsupportedText(format: string): string {
  if (format === "doc") return "Legacy DOC is unsupported; save it as DOCX or a text-based PDF.";
  if (format === "ppt") return "Legacy PPT is unsupported; save it as PPTX.";
  return `Unsupported document format: ${format || "(no extension)"}.`;
}

const PDF_HEADER = [0x25, 0x50, 0x44, 0x46, 0x2d]; // "%PDF-"

async function readFormat(bytes: Uint8Array, format: string, c: Collector): Promise<ExtractionResult["metadata"]> {
  switch (format) {
    case "pdf": {
      if (!PDF_HEADER.every((b, i) => bytes[i] === b)) throw new ReaderFailure("corrupt", "File does not have a PDF header.");
      // pdf.js's worker script loads while the reader's PDF code does.
      const pdfWorker = startPdfWorker();
      let reader: typeof import("./formats/pdf");
      try {
        reader = await import("./formats/pdf");
      } catch (error) {
        pdfWorker.worker.terminate();
        throw error;
      }
      return reader.readPdf(bytes, c, pdfWorker);
    }
    case "docx":
      return (await import("./formats/docx")).readDocx(bytes, c);
    case "pptx":
      return (await import("./formats/pptx")).readPptx(bytes, c);
    case "xlsx":
    case "xlsm":
    case "xls":
    case "ods":
    case "csv":
    case "tsv":
      return (await import("./formats/sheets")).readSheets(bytes, format, c);
    default:
      readText(bytes, c);
      return {};
  }
}

export async function extractInWorker(bytes: Uint8Array, name: string): Promise<ExtractionResult> {
  const format = documentFormat(name);
  if (!ACCEPTED_FORMATS.has(format)) return failure(name, format, "unsupported_format", unsupportedText(format));
  const c = new Collector();
  try {
    const metadata = await readFormat(bytes, format, c);
    return c.result(name, format, metadata);
  } catch (error) {
    const { status, message } = statusOfError(error);
    return failure(name, format, status, message);
  }
}
