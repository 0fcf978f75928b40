// Source paths tidied for people: bundler schemes removed, addresses on the
// page's own origin shortened to their path, queries and fragments cut.

const WEBPACK = /^webpack:\/\/[^/]*\//;
const WEBPACK_INTERNAL = /^webpack-internal:\/\/\/(?:\([^)]*\)\/)?/;
const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

/** `path` tidied against `base` (a map's or script's address), with
 *  `documentAddress` naming the page's own origin. */
export function tidyPath(path: string, base: string | null, documentAddress: string): string {
  let text = path.replace(WEBPACK, "").replace(WEBPACK_INTERNAL, "");
  if (/^https?:/i.test(text) || (base !== null && !HAS_SCHEME.test(text))) {
    try {
      const address = new URL(text, base ?? documentAddress);
      if (address.origin !== new URL(documentAddress).origin) return address.href;
      text = address.pathname;
    } catch {
      // An address that cannot be resolved stays as it is.
    }
  }
  text = text.replace(/^\/@fs\//, "/").replace(/^\.?\//, "");
  return text.replace(/[?#].*$/s, "");
}
