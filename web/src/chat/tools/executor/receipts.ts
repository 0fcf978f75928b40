// Receipts that fit the kernel: a receipt whose JSON is larger than 512 KiB
// has its text stored as a result part and carries a preview with a hint
// for reading the rest; media results are stored as parts and referenced.
// Sizes of JSON and parts are UTF-8 bytes (what the kernel's gate counts);
// previews, character counts and offsets are UTF-16 code units (JavaScript
// string indices, which the stored-result pages also use).
import { kernelRequest, type KernelInvoke } from "../../../models/kernel-request";
import { previewMarker, RECEIPT_PREVIEW_SIZE, resultPage } from "../../kernel/preview";
import type { ToolReceipt } from "../types";
import type { KernelScope, MediaResult } from "./handlers";

export const RECEIPT_LIMIT_BYTES = 512 * 1024;
export const PART_TEXT_LIMIT_BYTES = 2_097_152;
export const MEDIA_LIMIT_BYTES = 2_796_204;
export const MIME_TYPE_LIMIT_BYTES = 128;
export const MAX_MEDIA_INDEX = 7;
export const PREVIEW_CHARS = RECEIPT_PREVIEW_SIZE;
// The largest kernel request the gate lets through.
export const KERNEL_PAYLOAD_LIMIT_BYTES = 4 * 1024 * 1024;
export const RESULT_LIMIT_TEXT = "Результат инструмента слишком большой для подтверждения.";

// Where the parts of one work item's result go.
export interface ResultStore {
  invoke: KernelInvoke;
  scope: KernelScope;
  workId: string;
  executorId: string;
  operationId: string;
}

export function utf8Bytes(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// The first `max` UTF-16 units, one fewer when the cut would split a
// surrogate pair.
export function firstUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export function jsonBytes(value: unknown): number {
  return utf8Bytes(JSON.stringify(value));
}

export function resultLimitReceipt(): ToolReceipt {
  return { status: "outcome_unknown", error: { code: "tool_result_limit", message: RESULT_LIMIT_TEXT } };
}

async function storePart(store: ResultStore, part: Record<string, unknown>): Promise<unknown> {
  return kernelRequest(store.invoke, {
    command: "StoreToolResultPart",
    scope: store.scope,
    workId: store.workId,
    executorId: store.executorId,
    part,
  });
}

// The engine's answer names the stored part; its reference is kept as given.
function referenceOf(answer: unknown): unknown {
  if (answer && typeof answer === "object" && "reference" in answer) return (answer as { reference: unknown }).reference;
  return answer;
}

// Stores media items as parts 0…7 and answers their references, or null
// when one does not fit a part.
export async function storeMedia(store: ResultStore, media: readonly MediaResult[]): Promise<unknown[] | null> {
  if (media.length > MAX_MEDIA_INDEX + 1) return null;
  for (const item of media) {
    if (utf8Bytes(item.data) > MEDIA_LIMIT_BYTES || utf8Bytes(item.mimeType) > MIME_TYPE_LIMIT_BYTES) return null;
  }
  const references: unknown[] = [];
  for (const [index, item] of media.entries()) {
    references.push(referenceOf(await storePart(store, { kind: "media", index, mimeType: item.mimeType, data: item.data })));
  }
  return references;
}

// The receipt as it is sent: unchanged when its JSON fits 512 KiB;
// otherwise its text is stored and replaced by the preview and the hint;
// "tool_result_limit" when the text is larger than a part or the receipt
// still does not fit. Without a store (no engine work item) the receipt
// is kept whole: its reader cuts it.
export async function fitReceipt(receipt: ToolReceipt, store: ResultStore | null): Promise<ToolReceipt> {
  if (store === null || jsonBytes(receipt) <= RECEIPT_LIMIT_BYTES) return receipt;
  const text = receipt.data;
  if (typeof text !== "string" || text.length <= PREVIEW_CHARS) return resultLimitReceipt();
  if (utf8Bytes(text) > PART_TEXT_LIMIT_BYTES) return resultLimitReceipt();
  // Escaped control characters can make a text within the part limit a
  // request beyond the gate's.
  const part = { kind: "text", index: 0, text };
  if (jsonBytes(part) + 1024 > KERNEL_PAYLOAD_LIMIT_BYTES) return resultLimitReceipt();
  // The preview is the stored text's first page, cut by the pages' rule.
  const preview = resultPage(text, 0, PREVIEW_CHARS).text;
  const shortened: ToolReceipt = {
    ...receipt,
    data: `${preview}\n${previewMarker(text.length, store.operationId, preview.length)}`,
    dataReference: { version: 1, operationId: store.operationId, characters: text.length },
  };
  if (jsonBytes(shortened) > RECEIPT_LIMIT_BYTES) return resultLimitReceipt();
  await storePart(store, part);
  return shortened;
}
