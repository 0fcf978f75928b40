// At send, every stored document original is written into the chat's
// working folder with project_write_bytes, and its attachment text gains a
// note saying where the original lies.
import type { Attachment } from "../messages";
import { originalRelativePath } from "./names";
import { loadOriginal, type StoredOriginal } from "./store";

export type WriteBytes = (args: { path: string; relative: string; base64: string }) => Promise<unknown>;

export interface MaterializeOptions {
  account: string | null;
  // The chat's working folder.
  root: string;
  writeBytes: WriteBytes;
  load?: (account: string | null, id: string) => Promise<StoredOriginal>;
  uuid?: () => string;
  // Called for each original that could not be written; that attachment stays as it was.
  onError?: (attachment: Attachment, message: string) => void;
}

export function originalNote(relative: string): string {
  return `\n\n[Оригинал файла лежит в рабочей папке: ${relative}]`;
}

function base64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

export async function materializeOriginals(attachments: readonly Attachment[], options: MaterializeOptions): Promise<Attachment[]> {
  const uuid = options.uuid ?? (() => crypto.randomUUID());
  const load = options.load ?? loadOriginal;
  const out: Attachment[] = [];
  for (const attachment of attachments) {
    const storageId = attachment.storageId;
    if (!storageId || (attachment.originalPath && attachment.materializedRoot === options.root)) {
      out.push(attachment);
      continue;
    }
    try {
      const original = await load(options.account, storageId);
      const relative = await originalRelativePath(storageId, uuid(), attachment.name);
      await options.writeBytes({ path: options.root, relative, base64: base64(new Uint8Array(original.bytes)) });
      out.push({
        ...attachment,
        originalPath: relative,
        materializedRoot: options.root,
        content: (attachment.content ?? "") + originalNote(relative),
      });
    } catch (error) {
      options.onError?.(attachment, error instanceof Error ? error.message : String(error));
      out.push(attachment);
    }
  }
  return out;
}
