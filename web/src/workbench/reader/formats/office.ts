// Shared steps of the Office formats: the OLE test and the ZIP check.
import { ReaderFailure } from "../collector";
import { isOle, oleEncrypted } from "../ole";
import { checkOfficeZip, type OfficeZipInfo } from "../zip-check";

export function refuseEncryptedOle(bytes: Uint8Array, sentence: string): void {
  if (oleEncrypted(bytes, true)) throw new ReaderFailure("encrypted", sentence);
}

export function checkedPackage(bytes: Uint8Array, required: string[], missing: string): OfficeZipInfo {
  const info = checkOfficeZip(bytes);
  if (!required.every((n) => info.names.has(n))) throw new ReaderFailure("corrupt", missing);
  return info;
}

export { isOle };

// One entry's bytes, inflated with the platform's own deflate and never
// beyond the size the directory declared.
export async function entryBytes(bytes: Uint8Array, info: OfficeZipInfo, name: string): Promise<Uint8Array | null> {
  const entry = info.byName.get(name);
  if (!entry) return null;
  const stored = bytes.subarray(entry.dataOffset, entry.dataOffset + entry.compressedSize);
  if (entry.method === 0) return stored;
  if (entry.method !== 8) throw new ReaderFailure("corrupt", `Office ZIP entry ${name} uses an unsupported compression method.`);
  const stream = new Blob([stored as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
  const reader = stream.getReader();
  const out = new Uint8Array(entry.size);
  let filled = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (filled + value.length > entry.size) {
      await reader.cancel();
      throw new ReaderFailure("resource_limit", "Expanded Office package exceeds the reader size limit.");
    }
    out.set(value, filled);
    filled += value.length;
  }
  return out.subarray(0, filled);
}
