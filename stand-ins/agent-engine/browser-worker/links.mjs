// Links of a read page: the engines' result links unwrapped by the same
// rules as the native reader (tests/fixtures/web/result-links.json holds
// the cases both follow), and the page's own links kept for the answer.

const DUCKDUCKGO_REDIRECT = 'duckduckgo.com/l/';
export const BING_HOSTS = ['bing.com', 'www.bing.com'];

function parses(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

const isWebScheme = (url) => url.protocol === 'http:' || url.protocol === 'https:';

// Percent-decoding of a form value ("+" is a space); bytes that are not
// UTF-8 become U+FFFD.
function formDecode(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '+') bytes.push(0x20);
    else if (c === '%' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else bytes.push(...Buffer.from(c, 'utf8'));
  }
  return Buffer.from(bytes).toString('utf8');
}

// The "uddg=" piece of a DuckDuckGo redirect link, or null.
function duckduckgoTarget(link) {
  if (!link.includes(DUCKDUCKGO_REDIRECT) && !link.startsWith('/l/')) return null;
  const piece = link.split(/[?&]/).find((part) => part.startsWith('uddg='));
  return piece === undefined ? null : piece.slice(5);
}

// Strict URL-safe base64 without padding: the text must be exactly the
// encoding of the bytes it decodes to (no stray characters or bits).
function strictBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const bytes = Buffer.from(text, 'base64url');
  return bytes.toString('base64url') === text ? bytes : null;
}

// The URL a Bing tracking link ("/ck/a?…&u=a1<base64url>") carries, or null.
function bingTarget(link, bingHosts) {
  const url = parses(link);
  if (!url || !bingHosts.includes(url.host) || url.pathname !== '/ck/a') return null;
  const raw = url.search.slice(1).split('&').find((pair) => pair.split('=')[0] === 'u');
  if (raw === undefined) return null;
  let payload = formDecode(raw.slice(2));
  if (payload.startsWith('a1')) payload = payload.slice(2);
  payload = payload.replace(/=+$/, '');
  const bytes = strictBase64Url(payload);
  if (!bytes) return null;
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
  const target = parses(text);
  return target && isWebScheme(target) ? text : null;
}

// The address a search result's href stands for, or null when it has none.
// `bingHosts`: the hosts whose "/ck/a" links are Bing's trackers.
export function resultUrl(href, bingHosts = BING_HOSTS) {
  const link = href.startsWith('//') ? `https:${href}` : href;
  const uddg = duckduckgoTarget(link);
  if (uddg !== null) {
    const decoded = formDecode(uddg);
    const parsed = parses(decoded);
    return parsed && isWebScheme(parsed) ? decoded : null;
  }
  return bingTarget(link, bingHosts) ?? link;
}

// A link worth handing on: http(s), with a host and without credentials,
// its fragment dropped; null otherwise.
export function pageLink(href) {
  const url = parses(href);
  if (!url || !isWebScheme(url) || url.hostname === '' || url.username !== '' || url.password !== '') {
    return null;
  }
  url.hash = '';
  return url.href;
}

// Whether a read may open `text`: an absolute http(s) address with a host.
// Any other scheme (file:, data:, the browser's own pages) would bypass
// the proxy.
export function isWebAddress(text) {
  const url = parses(text);
  return url !== null && isWebScheme(url) && url.hostname !== '';
}
