// The text of a read page: innerText compacted as the native extractor
// compacts page text (blanks collapsed within a line, at most one empty
// line in a row, trimmed), cut at a whole character to stay under the
// worker's 6 MiB answer.

export const TEXT_LIMIT_BYTES = 5 * 1024 * 1024;

export function compact(text) {
  const lines = [];
  for (const raw of text.split('\n')) {
    const line = raw.split(/[ \t\r\f\v\u00a0]+/).filter(Boolean).join(' ');
    if (line === '' && (lines.length === 0 || lines[lines.length - 1] === '')) continue;
    lines.push(line);
  }
  return lines.join('\n').trim();
}

// { text, truncated }: `text` cut to at most `limit` UTF-8 bytes.
export function cutText(text, limit = TEXT_LIMIT_BYTES) {
  if (Buffer.byteLength(text, 'utf8') <= limit) return { text, truncated: false };
  const bytes = Buffer.from(text, 'utf8');
  let end = limit;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return { text: bytes.subarray(0, end).toString('utf8'), truncated: true };
}
