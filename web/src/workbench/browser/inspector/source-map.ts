// Reading source maps (revision 3) to turn a place in the code the
// development server sent into the place in the file as written. Maps come
// from the page's server, so anything malformed means "no place" and never
// an exception.

export interface SourcePosition {
  file: string;
  line: number;
  column: number;
}

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const DIGIT_VALUE = new Map(Array.from(BASE64, (ch, index) => [ch, index]));

/** The signed numbers of one Base64 VLQ segment, or null when it is malformed. */
export function decodeSegment(segment: string): number[] | null {
  const values: number[] = [];
  let value = 0;
  let shift = 0;
  for (const ch of segment) {
    const digit = DIGIT_VALUE.get(ch);
    if (digit === undefined || shift > 30) return null;
    value += (digit & 31) * 2 ** shift;
    if (digit & 32) {
      shift += 5;
      continue;
    }
    values.push(value & 1 ? -Math.floor(value / 2) : Math.floor(value / 2));
    value = 0;
    shift = 0;
  }
  return shift === 0 ? values : null;
}

interface Segment {
  column: number;
  source: number;
  sourceLine: number;
  sourceColumn: number;
}

/** The original place of a generated line and column (both counted from
 *  1): on that line the last segment at or before the column, else the
 *  line's first segment. */
export function originalPosition(map: unknown, line: number, column: number): SourcePosition | null {
  try {
    return lookUp(map, line, column);
  } catch {
    return null;
  }
}

function lookUp(map: unknown, line: number, column: number): SourcePosition | null {
  if (typeof map !== "object" || map === null) return null;
  const { mappings, sources, sourceRoot } = map as Record<string, unknown>;
  if (typeof mappings !== "string" || !Array.isArray(sources)) return null;
  const lines = mappings.split(";");
  if (!Number.isInteger(line) || line < 1 || line > lines.length) return null;
  let source = 0;
  let sourceLine = 0;
  let sourceColumn = 0;
  let first: Segment | null = null;
  let chosen: Segment | null = null;
  for (let index = 0; index < line; index += 1) {
    let generatedColumn = 0;
    for (const text of lines[index].split(",")) {
      if (text === "") continue;
      const fields = decodeSegment(text);
      if (fields === null) return null;
      generatedColumn += fields[0] ?? 0;
      if (fields.length >= 4) {
        source += fields[1];
        sourceLine += fields[2];
        sourceColumn += fields[3];
      }
      if (index !== line - 1) continue;
      const segment = { column: generatedColumn, source, sourceLine, sourceColumn };
      first ??= segment;
      if (generatedColumn <= column - 1) chosen = segment;
    }
  }
  const found = chosen ?? first;
  if (found === null) return null;
  const name: unknown = sources[found.source];
  if (typeof name !== "string") return null;
  const root = typeof sourceRoot === "string" ? sourceRoot : "";
  return { file: root + name, line: found.sourceLine + 1, column: found.sourceColumn + 1 };
}

/** The reference in a script's last source-mapping comment, or null. */
export function sourceMapReference(script: string): string | null {
  let reference: string | null = null;
  for (const match of script.matchAll(/[#@]\s*sourceMappingURL=(\S+)/g)) reference = match[1];
  return reference;
}

/** The map held inline in a "data:" reference, or null when it cannot be read. */
export function inlineSourceMap(reference: string): unknown {
  try {
    const comma = reference.indexOf(",");
    if (!reference.startsWith("data:") || comma < 0) return null;
    const head = reference.slice(0, comma);
    const body = reference.slice(comma + 1);
    const text = head.endsWith(";base64")
      ? new TextDecoder().decode(Uint8Array.from(atob(body), (ch) => ch.charCodeAt(0)))
      : decodeURIComponent(body);
    return JSON.parse(text);
  } catch {
    return null;
  }
}
