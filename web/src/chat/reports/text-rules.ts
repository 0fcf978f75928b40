// The text rules of a run error report: secrets in any value become
// "[redacted]", control characters become blanks, and a line keeps at most
// 1,200 characters. The report is sent outside the computer, so every value
// passes through here before it is written into the report.

export const REDACTED = "[redacted]";
export const LINE_LIMIT = 1200;

// One pass over the text with one pattern of five alternatives, each in its
// own group:
// 1. a bearer (or basic) value after its scheme word;
// 2. a cookie header's whole value (every pair of it);
// 3. a key=value (or key: value, "key":"value") secret: the value after a
//    key that names a secret, also inside a longer name (DB_PASSWORD,
//    GITHUB_TOKEN, secret_key); a quoted value to its closing quote;
// 4. a secret-looking token by its well-known prefix (API keys, access
//    tokens, JWTs);
// 5. a long base64 run (40 characters or more).
const SECRET_KEYS =
  "(?:api[_-]?key|apikey|x-api-key|access[_-]?token|refresh[_-]?token|id[_-]?token|auth[_-]?token|token|secret|client[_-]?secret|password|passwd|pwd|passphrase|authorization|cookie|set-cookie|session[_-]?id|private[_-]?key|credentials?)";
const SECRET = new RegExp(
  [
    String.raw`(\b(?:bearer|basic)\s+)[A-Za-z0-9._~+/=-]{6,}`,
    String.raw`(\b(?:set-)?cookie"?\s*[=:]\s*"?)(?!\[redacted\])[^"]+`,
    // A name starts after no letter, digit, "_" or "-", so each chain of
    // name parts is tried once.
    String.raw`((?<![A-Za-z0-9_-])(?:[A-Za-z0-9]+[_-])*${SECRET_KEYS}(?:[_-]?key)?"?\s*[=:]\s*)(?!"?\[redacted\])(?:"[^"]*"|(?:(?:bearer|basic)\s+)?[^\s"',;&}]+)`,
    String.raw`\b(?:sk-(?:proj-|ant-)?[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{16,}|xox[abprs]-[A-Za-z0-9-]{10,}|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{30,}|hf_[A-Za-z0-9]{20,}|eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})`,
    String.raw`(?<![A-Za-z0-9+/_-])([A-Za-z0-9+/_-]{40,}={0,2})`,
  ].join("|"),
  "gi",
);

// A base64 run is taken for a secret only when it mixes upper- and
// lower-case letters and digits: long paths, identifiers and hexadecimal
// digests are left alone.
const mixed = (run: string) => /[A-Z]/.test(run) && /[a-z]/.test(run) && /[0-9]/.test(run);

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

export function redact(text: string): string {
  SECRET.lastIndex = 0;
  return text.replace(SECRET, (match: string, bearer?: string, cookie?: string, key?: string, run?: string) => {
    if (bearer !== undefined) return bearer + REDACTED;
    if (cookie !== undefined) return cookie + REDACTED;
    // A quoted value keeps its quotes.
    if (key !== undefined) return key + (match[key.length] === '"' ? `"${REDACTED}"` : REDACTED);
    if (run !== undefined && !mixed(run)) return match;
    return REDACTED;
  });
}

// Control characters (line breaks and tabs included) as blanks.
export function blankControls(text: string): string {
  return text.replace(CONTROL, " ");
}

// At most `limit` characters (code points), never splitting a pair.
export function cutLine(line: string, limit = LINE_LIMIT): string {
  if (line.length <= limit) return line;
  const points = Array.from(line);
  return points.length <= limit ? line : points.slice(0, limit).join("");
}

// A value as the report writes it: redacted, on one line, cut.
export function reportValue(text: string): string {
  return cutLine(redact(blankControls(text)));
}

const NON_ASCII = /[^\u0000-\u007f]/;

// UTF-8 length of a text without encoding it.
export function utf8Bytes(text: string): number {
  if (!NON_ASCII.test(text)) return text.length;
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) continue;
    if (code < 0x800) bytes += 1;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      // A pair: 4 bytes for 2 units.
      bytes += 2;
      i += 1;
    } else bytes += 2;
  }
  return bytes;
}
