// The bounded document reader: extraction in an isolated worker per
// document, then paged reading and literal search over the result.
//
//   const result = await extractDocument(bytes, "report.pdf", { signal });
//   const page = readDocument(result, { offset: 0, limit: 20, maxChars: 16000 });
//   const hits = searchDocument(result, "budget", { expectedFingerprint });
//
// readDocument and searchDocument throw ReaderArgumentError (message such as
// "offset must be a non-negative integer.") for bad arguments; a changed
// fingerprint is a page with status "source_changed", not an error.
import { readPage, searchPage } from "./page";
import type { ExtractionResult, ReadOptions, ReadPage, SearchOptions, SearchPage } from "./types";

export { extractDocument, setReaderWorkerFactory, CALLER_TEXTS } from "./caller";
export { checkOfficeZip, OfficeZipError, type OfficeZipInfo } from "./zip-check";
export { documentFormat, ACCEPTED_FORMATS } from "./format";
export { SOURCE_CHANGED_TEXT, QUERY_TEXT } from "./page";
export * from "./types";

export function readDocument(input: ExtractionResult, options: ReadOptions = {}): ReadPage {
  return readPage(input, options);
}

export function searchDocument(input: ExtractionResult, query: string, options: SearchOptions = {}): SearchPage {
  return searchPage(input, query, options);
}
