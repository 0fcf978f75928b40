// The worker side of extraction: picks the format, runs its reader under the
// block rule, and turns every failure into a result with one limitation.
import { Collector, failure, statusOfError } from "./collector";
import { ACCEPTED_FORMATS, documentFormat } from "./format";
import { readText } from "./formats/text";
import type { ExtractionResult } from "./types";

export function unsupportedText(format: string): string {
  if (format === "doc") return "Legacy DOC is unsupported; save it as DOCX or a text-based PDF.";
  if (format === "ppt") return "Legacy PPT is unsupported; save it as PPTX.";
  return `Unsupported document format: ${format || "(no extension)"}.`;
}

async function readFormat(bytes: Uint8Array, format: string, c: Collector): Promise<ExtractionResult["metadata"]> {
  switch (format) {
    case "pdf":
      return (await import("./formats/pdf")).readPdf(bytes, c);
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
