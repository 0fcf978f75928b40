// Presentations: the DrawingML paragraphs of each slide and its notes.
import { Collector, ReaderFailure } from "../collector";
import { oleEncrypted } from "../ole";
import { checkedPackage, entryBytes, isOle } from "./office";

const ENTITIES: Record<string, string> = { lt: "<", gt: ">", quot: '"', apos: "'", amp: "&" };

export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|quot|apos|amp);/g, (whole, ref: string) => {
    if (ref[0] !== "#") return ENTITIES[ref];
    const code = ref[1] === "x" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// The text of one slide part: runs joined per paragraph, breaks as newlines.
export function slideText(xml: string): string {
  const paragraphs: string[] = [];
  for (const p of xml.matchAll(/<a:p\b[^>]*?(?:\/>|>([\s\S]*?)<\/a:p>)/g)) {
    const body = p[1] ?? "";
    let text = "";
    for (const piece of body.matchAll(/<a:t\b[^>]*?(?:\/>|>([\s\S]*?)<\/a:t>)|<a:br\b[^>]*?\/?>/g)) {
      text += piece[0].startsWith("<a:br") ? "\n" : decodeEntities(piece[1] ?? "");
    }
    text = text.trim();
    if (text) paragraphs.push(text);
  }
  return paragraphs.join("\n");
}

const utf8 = new TextDecoder();

export async function readPptx(bytes: Uint8Array, c: Collector) {
  if (isOle(bytes)) {
    if (oleEncrypted(bytes, false)) throw new ReaderFailure("encrypted", "Password-protected presentations cannot be read.");
    throw new ReaderFailure("unsupported_format", "Legacy PPT is unsupported; save it as PPTX.");
  }
  const info = checkedPackage(bytes, ["ppt/presentation.xml"], "ZIP package is not a PPTX presentation.");
  const slides = [...info.names]
    .map((n) => /^ppt\/slides\/slide(\d+)\.xml$/.exec(n))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({ n: Number(m[1]), name: m[0] }))
    .sort((a, b) => a.n - b.n);
  for (const s of slides) {
    if (c.full) {
      c.note("Extracted text limit reached; remaining slides were not read.");
      break;
    }
    const xml = await entryBytes(bytes, info, s.name);
    c.add({ kind: "slide", slide: s.n }, slideText(utf8.decode(xml ?? new Uint8Array())));
    const notes = await entryBytes(bytes, info, `ppt/notesSlides/notesSlide${s.n}.xml`);
    if (notes) c.add({ kind: "notes", slide: s.n }, slideText(utf8.decode(notes)));
  }
  return { slides: slides.length };
}
