// Turning picked files into attachments: images as data URLs, documents
// through the bounded reader with their originals kept in the store, text
// files by their first characters. Refusals come back as texts.
import type { Attachment } from "../messages";
import type { ExtractionResult } from "../../workbench/reader/types";
import {
  CONTEXT_LIMIT, DOCUMENT_BLOCKS, DOCUMENT_MAX_BYTES, IMAGE_MAX_BYTES, PICK_LIMIT, PICK_TEXTS, TEXT_CHARS,
  TEXT_MAX_BYTES, fileKind, sizeLabel,
} from "./kinds";
import { saveOriginal, type StoredOriginal } from "./store";

export interface PickDeps {
  account: string | null;
  extract?: (bytes: Uint8Array, name: string) => Promise<ExtractionResult>;
  save?: (account: string | null, id: string, value: StoredOriginal) => Promise<void>;
  random?: () => string;
}

export interface PickResult {
  added: Attachment[];
  errors: string[];
}

async function defaultExtract(bytes: Uint8Array, name: string): Promise<ExtractionResult> {
  const reader = await import("../../workbench/reader/index");
  return reader.extractDocument(bytes, name);
}

function base64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

// The document's text within 12,000 characters and 100 blocks, after a
// status line saying how much was read.
export function documentText(result: ExtractionResult): { text: string; status: string } {
  let text = "";
  let used = 0;
  let cut = false;
  for (const block of result.blocks) {
    if (used >= DOCUMENT_BLOCKS || text.length >= TEXT_CHARS) {
      cut = true;
      break;
    }
    const chunk = (text ? "\n\n" : "") + block.text;
    if (text.length + chunk.length > TEXT_CHARS) {
      text += chunk.slice(0, TEXT_CHARS - text.length);
      used += 1;
      cut = true;
      break;
    }
    text += chunk;
    used += 1;
  }
  if (used < result.blocks.length) cut = true;
  const status =
    result.status !== "ok"
      ? `Документ не прочитан (${result.status})${result.limitations.length ? ": " + result.limitations.join(" ") : ""}`
      : cut
        ? `Документ прочитан частично: ${used} из ${result.blocks.length} блоков, не больше ${TEXT_CHARS} символов`
        : `Документ прочитан полностью: ${used} блоков`;
  return { text: `[${status}]\n${text}`, status };
}

export async function pickAttachments(files: readonly File[], existing: readonly Attachment[], deps: PickDeps): Promise<PickResult> {
  if (files.length > PICK_LIMIT) return { added: [], errors: [PICK_TEXTS.tooManyAtOnce] };
  const errors: string[] = [];
  const added: Attachment[] = [];
  const random = deps.random ?? (() => Math.random().toString(36).slice(2, 10));
  for (const file of files) {
    if (existing.length + added.length >= CONTEXT_LIMIT) {
      errors.push(PICK_TEXTS.tooManyInContext);
      break;
    }
    const kind = fileKind(file.name, file.type);
    const base: Attachment = {
      id: `${file.name}-${file.size}-${file.lastModified}-${random()}`,
      name: file.name,
      size: file.size,
      sizeLabel: sizeLabel(file.size),
      mimeType: file.type || "application/octet-stream",
      kind: kind === "image" ? "image" : "file",
    };
    try {
      if (kind === "image") {
        if (file.size > IMAGE_MAX_BYTES) errors.push(PICK_TEXTS.imageTooLarge(file.name));
        else added.push({ ...base, previewUrl: `data:${base.mimeType};base64,${base64(new Uint8Array(await file.arrayBuffer()))}` });
      } else if (kind === "document") {
        if (file.size > DOCUMENT_MAX_BYTES) {
          errors.push(PICK_TEXTS.documentTooLarge(file.name));
          continue;
        }
        const buffer = await file.arrayBuffer();
        const result = await (deps.extract ?? defaultExtract)(new Uint8Array(buffer.slice(0)), file.name);
        const { text, status } = documentText(result);
        await (deps.save ?? saveOriginal)(deps.account, base.id, { bytes: buffer, name: file.name, mimeType: base.mimeType });
        added.push({
          ...base,
          content: text,
          storageId: base.id,
          documentStatus: status,
          documentFingerprint: result.fingerprint ?? undefined,
        });
      } else if (kind === "text") {
        if (file.size > TEXT_MAX_BYTES) errors.push(PICK_TEXTS.textTooLarge(file.name));
        else added.push({ ...base, content: (await file.text()).slice(0, TEXT_CHARS) });
      } else {
        errors.push(PICK_TEXTS.unsupported(file.name));
      }
    } catch (error) {
      errors.push(error instanceof Error && error.message ? `${file.name}: ${error.message}` : PICK_TEXTS.unreadable(file.name));
    }
  }
  return { added, errors };
}
