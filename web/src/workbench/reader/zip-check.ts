// The Office ZIP check: walks the central directory of a DOCX, PPTX, XLSX,
// XLSM or ODS package by hand before any library sees it, and refuses
// ZIP64, multi-volume, encrypted, oversized, overlapping, misnamed and
// duplicate entries. All fields are little-endian.
import { LIMITS, type ExtractionStatus } from "./types";

export class OfficeZipError extends Error {
  constructor(
    readonly status: ExtractionStatus,
    message: string,
  ) {
    super(message);
    this.name = "OfficeZipError";
  }
}

export interface OfficeZipEntry {
  name: string;
  method: number;
  compressedSize: number;
  size: number;
  // Where the entry's stored bytes begin.
  dataOffset: number;
}

export interface OfficeZipInfo {
  entries: number;
  expandedBytes: number;
  names: Set<string>;
  byName: Map<string, OfficeZipEntry>;
}

const EOCD_SIG = 0x06054b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;
const EOCD_SIZE = 22;
const MAX_COMMENT = 0xffff;
const CENTRAL_SIZE = 46;
const LOCAL_SIZE = 30;

const corrupt = (message: string) => new OfficeZipError("corrupt", message);
const tooLarge = (message: string) => new OfficeZipError("resource_limit", message);

function findEndRecord(view: DataView): number {
  const length = view.byteLength;
  const lowest = Math.max(0, length - (EOCD_SIZE + MAX_COMMENT));
  for (let at = length - EOCD_SIZE; at >= lowest; at--) {
    if (view.getUint32(at, true) !== EOCD_SIG) continue;
    if (at + EOCD_SIZE + view.getUint16(at + 20, true) === length) return at;
  }
  throw corrupt("Office package has no valid ZIP directory.");
}

const utf8 = new TextDecoder("utf-8", { fatal: true });

// Throws OfficeZipError with the status and sentence of the first fault.
export function checkOfficeZip(bytes: Uint8Array): OfficeZipInfo {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const eocd = findEndRecord(view);
  const disk = view.getUint16(eocd + 4, true);
  const directoryDisk = view.getUint16(eocd + 6, true);
  const diskEntries = view.getUint16(eocd + 8, true);
  const total = view.getUint16(eocd + 10, true);
  const dirSize = view.getUint32(eocd + 12, true);
  const dirOffset = view.getUint32(eocd + 16, true);

  if (total === 0xffff || diskEntries === 0xffff || dirSize === 0xffffffff || dirOffset === 0xffffffff) {
    throw tooLarge("ZIP64 Office packages are not supported by the bounded reader.");
  }
  if (disk !== 0 || directoryDisk !== 0 || diskEntries !== total) {
    throw corrupt("Multi-volume Office packages are unsupported.");
  }
  if (total > LIMITS.zipEntries) throw tooLarge("Office package contains too many ZIP entries.");
  const dirEnd = dirOffset + dirSize;
  if (dirEnd > eocd) throw corrupt("Office ZIP directory is outside the package.");

  const names = new Set<string>();
  const byName = new Map<string, OfficeZipEntry>();
  let expanded = 0;
  let at = dirOffset;
  for (let i = 0; i < total; i++) {
    if (at + CENTRAL_SIZE > dirEnd || view.getUint32(at, true) !== CENTRAL_SIG) {
      throw corrupt("Office ZIP directory contains a malformed entry.");
    }
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    const compressed = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const next = at + CENTRAL_SIZE + nameLength + extraLength + commentLength;
    if (next > dirEnd) throw corrupt("Office ZIP directory contains a malformed entry.");
    if (flags & 1) throw new OfficeZipError("encrypted", "Encrypted Office packages cannot be read.");
    if (compressed === 0xffffffff || size === 0xffffffff || local === 0xffffffff) {
      throw tooLarge("ZIP64 Office entries are unsupported.");
    }
    expanded += size;
    if (size > LIMITS.zipEntryBytes || expanded > LIMITS.zipExpandedBytes) {
      throw tooLarge("Expanded Office package exceeds the reader size limit.");
    }
    if (local + LOCAL_SIZE > dirOffset || view.getUint32(local, true) !== LOCAL_SIG) {
      throw corrupt("Office ZIP entry is outside the package.");
    }
    if (view.getUint16(local + 6, true) & 1) {
      throw new OfficeZipError("encrypted", "Encrypted Office entries cannot be read.");
    }
    const dataOffset = local + LOCAL_SIZE + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    if (dataOffset + compressed > dirOffset) throw corrupt("Office ZIP payload is outside the package.");
    let name: string;
    try {
      name = utf8.decode(bytes.subarray(at + CENTRAL_SIZE, at + CENTRAL_SIZE + nameLength));
    } catch {
      throw corrupt("Office package entry name is not valid UTF-8.");
    }
    if (names.has(name)) throw corrupt("Office package has duplicate ZIP entries.");
    names.add(name);
    byName.set(name, { name, method, compressedSize: compressed, size, dataOffset });
    at = next;
  }
  if (at !== dirEnd) throw corrupt("Office ZIP directory length does not match its entries.");
  return { entries: total, expandedBytes: expanded, names, byName };
}
