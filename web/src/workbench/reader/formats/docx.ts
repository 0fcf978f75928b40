// Word documents: raw text from mammoth, split into paragraphs at blank lines.
import mammoth from "mammoth";
import { Collector } from "../collector";
import { checkedPackage, refuseEncryptedOle } from "./office";

export async function readDocx(bytes: Uint8Array, c: Collector) {
  refuseEncryptedOle(bytes, "Password-protected Word documents cannot be read.");
  checkedPackage(bytes, ["word/document.xml", "[Content_Types].xml"], "ZIP package is not a DOCX document.");
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  // The browser build reads `arrayBuffer`; the Node build (unit tests) `buffer`.
  const input = { arrayBuffer: buffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
  const { value, messages } = await mammoth.extractRawText(input);
  const paragraphs = value.split(/\n[ \t\r]*\n/).filter((p) => p.trim() !== "");
  let complete = true;
  for (let i = 0; i < paragraphs.length; i++) {
    if (c.full) {
      c.note("Extracted text limit reached; remaining Word paragraphs were not read.");
      complete = false;
      break;
    }
    c.add({ kind: "paragraph", paragraph: i + 1 }, paragraphs[i]);
  }
  if (messages.length) {
    c.note("Word parser reported warnings; some content or structure may not be represented.");
    for (const m of messages.slice(0, 10)) c.note(String(m.message).slice(0, 500));
  }
  c.inform("Word references are extracted paragraph numbers, not page numbers; formatting and image contents are not read.");
  return { paragraphs: paragraphs.length, paragraphCountComplete: complete };
}
