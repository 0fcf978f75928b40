// Collects blocks under the reader's one rule: NULs removed, blank texts
// skipped, at most 1,000,000 characters and 50,000 blocks, 64,000 characters
// a block. A limit note marks the result "partial"; an informative note
// (what a format never reads, such as images) does not.
import { LIMITS, type Block, type ExtractionResult, type ExtractionStatus, type Locator } from "./types";

export const BLOCK_LIMIT_TEXT = "Extracted text or block limit reached; remaining content was not read.";
export const CAPPED_TEXT = "Extracted text was capped; this result is not the complete document.";

export class ReaderFailure extends Error {
  constructor(
    readonly status: ExtractionStatus,
    message: string,
  ) {
    super(message);
    this.name = "ReaderFailure";
  }
}

export class Collector {
  readonly blocks: Block[] = [];
  readonly limitations: string[] = [];
  chars = 0;
  private limited = false;

  // True once no further text can be taken.
  get full(): boolean {
    return this.chars >= LIMITS.chars || this.blocks.length >= LIMITS.blocks;
  }

  note(sentence: string): void {
    this.limited = true;
    this.inform(sentence);
  }

  inform(sentence: string): void {
    if (!this.limitations.includes(sentence)) this.limitations.push(sentence);
  }

  // Returns false when the text was dropped because a limit was reached.
  add(locator: Locator, raw: string, extra: Partial<Block> = {}): boolean {
    const text = raw.replace(/\0/g, "");
    if (text.trim() === "") return true;
    if (this.full) {
      this.note(BLOCK_LIMIT_TEXT);
      return false;
    }
    const room = Math.min(LIMITS.blockChars, LIMITS.chars - this.chars);
    let kept = text;
    if (text.length > room) {
      kept = text.slice(0, room);
      this.note(CAPPED_TEXT);
    }
    this.chars += kept.length;
    this.blocks.push({ ...extra, locator, text: kept });
    return true;
  }

  result(name: string, format: string, metadata: ExtractionResult["metadata"]): ExtractionResult {
    const status: ExtractionStatus = this.limited ? "partial" : this.blocks.length ? "ok" : "no_extractable_text";
    return { name, format, status, fingerprint: null, blocks: this.blocks, metadata, limitations: this.limitations };
  }
}

export function failure(name: string, format: string, status: ExtractionStatus, message: string): ExtractionResult {
  return { name, format, status, fingerprint: null, blocks: [], metadata: {}, limitations: [message.slice(0, 1000)] };
}

// Maps a thrown error to a status: one carrying a status keeps it, password
// and encryption errors are "encrypted", anything else "corrupt".
export function statusOfError(error: unknown): { status: ExtractionStatus; message: string } {
  const e = error as { status?: unknown; name?: unknown; message?: unknown } | null;
  const message = typeof e?.message === "string" ? e.message : String(error);
  if (e && typeof e.status === "string") {
    return { status: e.status as ExtractionStatus, message };
  }
  if (e?.name === "PasswordException" || /password|encrypt|unsupported crypto|unsupported rc4/i.test(message)) {
    return { status: "encrypted", message };
  }
  return { status: "corrupt", message };
}
