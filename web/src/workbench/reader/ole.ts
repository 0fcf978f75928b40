// OLE compound files: legacy Office formats and password-protected
// (encrypted) OOXML packages share this container.
const OLE_MAGIC = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

export function isOle(bytes: Uint8Array): boolean {
  return bytes.length >= 8 && OLE_MAGIC.every((b, i) => bytes[i] === b);
}

function utf16le(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; i++) out[i * 2] = text.charCodeAt(i);
  return out;
}

function contains(bytes: Uint8Array, needle: Uint8Array): boolean {
  const first = needle[0];
  const last = bytes.length - needle.length;
  outer: for (let i = bytes.indexOf(first); i !== -1 && i <= last; i = bytes.indexOf(first, i + 1)) {
    for (let j = 1; j < needle.length; j++) if (bytes[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

const ENCRYPTED_PACKAGE = utf16le("EncryptedPackage");
const ENCRYPTION_INFO = utf16le("EncryptionInfo");

// Word and Excel also count an "EncryptionInfo" stream.
export function oleEncrypted(bytes: Uint8Array, alsoEncryptionInfo: boolean): boolean {
  if (!isOle(bytes)) return false;
  return contains(bytes, ENCRYPTED_PACKAGE) || (alsoEncryptionInfo && contains(bytes, ENCRYPTION_INFO));
}
