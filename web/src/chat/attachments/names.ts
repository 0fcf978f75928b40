// Names of attachment originals written into a chat's working folder:
// "attachments/" + 24 hex of SHA-256(storage id) + "-" + UUID + "-" + safe
// name, the safe name cut to 170 bytes of UTF-8 without splitting a
// character.

export const ORIGINALS_FOLDER = "attachments";
export const NAME_BYTE_LIMIT = 170;

// Letters and digits of any script, ".", "-", "_" and spaces stay; the rest
// (path separators, control and shell characters) become "_".
export function safeFileName(name: string): string {
  const replaced = name.replace(/[^\p{L}\p{N}._\- ]/gu, "_").trim();
  const noDots = /^\.+$/.test(replaced) || replaced === "" ? "file" : replaced;
  return noDots;
}

// The longest prefix of `text` whose UTF-8 form fits in `limit` bytes.
export function cutUtf8(text: string, limit: number): string {
  const encoder = new TextEncoder();
  let bytes = 0;
  let out = "";
  for (const ch of text) {
    const size = encoder.encode(ch).length;
    if (bytes + size > limit) break;
    bytes += size;
    out += ch;
  }
  return out;
}

export async function storagePrefix(storageId: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(storageId));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0"))
    .join("")
    .slice(0, 24);
}

// The relative path of an original inside the working folder.
export async function originalRelativePath(storageId: string, uuid: string, name: string): Promise<string> {
  const prefix = await storagePrefix(storageId);
  return `${ORIGINALS_FOLDER}/${prefix}-${uuid}-${cutUtf8(safeFileName(name), NAME_BYTE_LIMIT)}`;
}
