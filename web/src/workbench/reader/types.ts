// The bounded document reader's data: limits, extraction results, blocks
// and the read and search pages built on them.

export const LIMITS = {
  documentBytes: 16 * 1024 * 1024,
  zipExpandedBytes: 64 * 1024 * 1024,
  zipEntryBytes: 32 * 1024 * 1024,
  zipEntries: 2048,
  chars: 1_000_000,
  blockChars: 64_000,
  blocks: 50_000,
  cells: 100_000,
  sheetRows: 10_000,
  sheets: 128,
  pdfPages: 500,
  parseMs: 20_000,
} as const;

export type ExtractionStatus =
  | "ok"
  | "partial"
  | "no_extractable_text"
  | "unsupported_format"
  | "encrypted"
  | "corrupt"
  | "resource_limit"
  | "unavailable"
  | "cancelled";

export type ReadStatus = ExtractionStatus | "source_changed";

export type Locator =
  | { kind: "page"; page: number }
  | { kind: "paragraph"; paragraph: number }
  | { kind: "slide"; slide: number }
  | { kind: "notes"; slide: number }
  | { kind: "cell"; sheet: string; cell: string; hidden: number }
  | { kind: "line"; line: number };

export interface Block {
  locator: Locator;
  text: string;
  // Cells only.
  value?: string;
  formula?: boolean;
  cached?: string | null;
}

export interface SheetInfo {
  name: string;
  hidden: number;
  range: string;
}

export type Metadata =
  | { pages: number; processedPages: number; emptyPages: number }
  | { slides: number }
  | { paragraphs: number; paragraphCountComplete: boolean }
  | { sheets: SheetInfo[]; cells: number; totalSheets: number }
  | Record<string, never>;

export interface ExtractionResult {
  name: string;
  format: string;
  status: ExtractionStatus;
  // Lower-case hex SHA-256 of the document bytes; null when not computed.
  fingerprint: string | null;
  blocks: Block[];
  metadata: Metadata | Record<string, unknown>;
  limitations: string[];
}

export interface PageHeader {
  status: ReadStatus;
  name: string;
  format: string;
  fingerprint: string | null;
  metadata: ExtractionResult["metadata"];
  limitations: string[];
  untrusted: true;
}

export interface PageBlock extends Block {
  offset: number;
  continued: boolean;
}

export interface ReadPage extends PageHeader {
  blocks: PageBlock[];
  totalChars: number;
  nextOffset: number | null;
  truncated: boolean;
}

export interface SearchMatch {
  locator: Locator;
  text: string;
  offset: number;
  match: string;
  formula?: boolean;
  cached?: string | null;
}

export interface SearchPage extends PageHeader {
  query: string;
  matches: SearchMatch[];
  nextOffset: number | null;
  truncated: boolean;
}

export interface ReadOptions {
  offset?: number;
  limit?: number;
  maxChars?: number;
  expectedFingerprint?: string | null;
}

export type SearchOptions = ReadOptions;

export interface ExtractOptions {
  signal?: AbortSignal;
  // Milliseconds; clamped to 1..20,000 (default 20,000).
  timeLimitMs?: number;
}

// Bad read or search arguments; the message names the argument.
export class ReaderArgumentError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ReaderArgumentError";
  }
}
