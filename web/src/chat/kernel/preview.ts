// Stored tool results reach the model as previews: the first characters of
// the output and a marker that names the rest and how to page it with
// zendrik_read_result. Pages of stored results and previews are cut by one
// rule, so a preview is exactly the first page.

export const RECEIPT_PREVIEW_SIZE = 16_384;
export const MAX_PAGE_LENGTH = 16_384;
const MIN_STEP_PREVIEW = 512;
const UNKNOWN_WINDOW = 4_096;

// Outputs of the tools that read the journal are pages already and are
// never shortened again.
export const JOURNAL_TOOLS: ReadonlySet<string> = new Set(["zendrik_read_result", "zendrik_read_history", "zendrik_search_history"]);

// Preview size while a model step's input is assembled: 15 % of the context
// window, between 512 and 16,384 characters.
export function stepPreviewSize(contextWindow?: number): number {
  const window = contextWindow && contextWindow > 0 ? contextWindow : UNKNOWN_WINDOW;
  return Math.max(MIN_STEP_PREVIEW, Math.min(RECEIPT_PREVIEW_SIZE, Math.floor(window * 0.15)));
}

export interface ResultPage {
  offset: number;
  totalCharacters: number;
  text: string;
  nextOffset: number | null;
  complete: boolean;
}

export class PageError extends Error {
  readonly code = "invalid_history_page";
  constructor() {
    super("Некорректная страница сохранённого результата.");
    this.name = "PageError";
  }
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

// One page of `text` (offsets in UTF-16 units, as the engine counts them).
// The end never splits a surrogate pair, and a page is never empty while
// text remains.
export function resultPage(text: string, offset: number, length: number): ResultPage {
  const valid = Number.isInteger(offset) && Number.isInteger(length) && offset >= 0 && length >= 1 && length <= MAX_PAGE_LENGTH;
  if (!valid || offset > text.length) throw new PageError();
  let end = Math.min(text.length, offset + length);
  if (end < text.length && end > 0 && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end -= 1;
  if (end <= offset) end = Math.min(text.length, offset + 2);
  return {
    offset,
    totalCharacters: text.length,
    text: text.slice(offset, end),
    nextOffset: end < text.length ? end : null,
    complete: offset === 0 && end === text.length,
  };
}

export function previewMarker(totalCharacters: number, operationId: string, previewLength: number): string {
  return (
    `[Предпросмотр, не полный результат: ${totalCharacters} chars; zendrik_read_result: operationId=` +
    `${JSON.stringify(operationId)}, offset=${previewLength}; no replay.]`
  );
}

export interface OutputReference {
  version: 1;
  operationId: string;
  characters: number;
}

export interface Preview {
  text: string;
  // Present when the output was shortened: the reference the operation keeps.
  reference?: OutputReference;
}

// The text a model sees for one tool output of at most `size` characters
// before the marker. Journal tool outputs pass whole.
export function previewOutput(output: string, operationId: string, size: number, toolName?: string): Preview {
  if (output.length <= size || (toolName !== undefined && JOURNAL_TOOLS.has(toolName))) return { text: output };
  const first = resultPage(output, 0, Math.max(1, Math.min(size, MAX_PAGE_LENGTH)));
  return {
    text: `${first.text}\n${previewMarker(output.length, operationId, first.text.length)}`,
    reference: { version: 1, operationId, characters: output.length },
  };
}
