// The number of page objects in a PDF: occurrences of "/Type /Page" that do
// not continue with "s" (the page tree) or another letter or digit.
export function countPdfPages(bytes: Uint8Array): number {
  const marker = "/Type /Page";
  let count = 0;
  outer: for (let i = 0; i + marker.length <= bytes.length; i++) {
    for (let j = 0; j < marker.length; j++) {
      if (bytes[i + j] !== marker.charCodeAt(j)) continue outer;
    }
    const next = bytes[i + marker.length];
    const isWordChar =
      next !== undefined &&
      ((next >= 0x30 && next <= 0x39) || (next >= 0x41 && next <= 0x5a) || (next >= 0x61 && next <= 0x7a));
    if (!isWordChar) count++;
    i += marker.length - 1;
  }
  return count;
}
