// Case-insensitive literal search whose offsets point into the original
// text. Lower-casing may change a text's length ("İ" becomes "i" and a
// combining dot, "ẞ" stays one unit but others grow), so an offset found in
// a lower-cased copy can point past the match in the original. Here each
// character is lower-cased on its own and every unit of the folded copy
// remembers where its character starts in the original.

const foldChar = (char) => char.toLowerCase();

// The lower-cased copy of `text` and, when some character changed length,
// for each of its UTF-16 units the original offset of the character it came
// from (one more entry for the end); null when every offset is its own.
function folded(text) {
  let copy = '';
  let grew = false;
  for (const char of text) {
    const lower = foldChar(char);
    copy += lower;
    if (lower.length !== char.length) grew = true;
  }
  if (!grew) return { copy, origin: null };
  const origin = [];
  let at = 0;
  for (const char of text) {
    const units = foldChar(char).length;
    for (let i = 0; i < units; i += 1) origin.push(at);
    at += char.length;
  }
  origin.push(at);
  return { copy, origin };
}

// The needle as the search compares it.
export function foldQuery(query) {
  return folded(query).copy;
}

// The first match of `query` in `text`, as original offsets {start, end}
// (UTF-16 units; `end` after the last character the match touches), or null.
export function findFolded(text, query) {
  const needle = foldQuery(query);
  if (needle === '') return null;
  const { copy, origin } = folded(text);
  const at = copy.indexOf(needle);
  if (at < 0) return null;
  if (origin === null) return { start: at, end: at + needle.length };
  const last = origin[at + needle.length - 1];
  return { start: origin[at], end: last + String.fromCodePoint(text.codePointAt(last)).length };
}
