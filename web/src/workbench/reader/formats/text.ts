// Plain text: UTF-16 with a byte-order mark, else strict UTF-8; each line
// is a block.
import { Collector, ReaderFailure } from "../collector";

export function decodeText(bytes: Uint8Array): string {
  let encoding = "utf-8";
  let body = bytes;
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    encoding = "utf-16le";
    body = bytes.subarray(2);
  } else if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    encoding = "utf-16be";
    body = bytes.subarray(2);
  }
  let text: string;
  try {
    text = new TextDecoder(encoding, { fatal: true }).decode(body);
  } catch {
    throw new ReaderFailure("corrupt", "Text document must be valid UTF-8, or UTF-16 with a byte-order mark.");
  }
  if (text.includes("\0")) throw new ReaderFailure("corrupt", "Text document contains binary data.");
  return text;
}

export function readText(bytes: Uint8Array, c: Collector): void {
  const lines = decodeText(bytes).split("\n");
  for (let i = 0; i < lines.length; i++) {
    if (c.full) {
      c.note("Extracted text limit reached; remaining lines were not read.");
      return;
    }
    c.add({ kind: "line", line: i + 1 }, lines[i].replace(/\r$/, ""));
  }
}
