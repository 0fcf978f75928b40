// Which pages are search engines' result pages: the engines' public hosts
// and the origins the ZENDRIK_SEARCH_* settings name (the same settings the
// native search reads, so the engines' stand-in is recognised too), and the
// result items read from such a page.
import { BING_HOSTS, resultUrl } from './links.mjs';

export const MAX_RESULTS = 80;

const SETTINGS = {
  duckduckgo: ['ZENDRIK_SEARCH_DUCKDUCKGO_HTML', 'ZENDRIK_SEARCH_DUCKDUCKGO_LITE'],
  bing: ['ZENDRIK_SEARCH_BING'],
  google: ['ZENDRIK_SEARCH_GOOGLE'],
};
const PUBLIC_HOSTS = {
  duckduckgo: ['html.duckduckgo.com', 'lite.duckduckgo.com', 'duckduckgo.com'],
  bing: BING_HOSTS,
  google: ['www.google.com', 'google.com'],
};
const RESULT_PATHS = { duckduckgo: ['/html/', '/lite/'], bing: ['/search'], google: ['/search'] };

// The host (with port) of an http(s) origin setting; a value with a path,
// query or user is ignored with a line on stderr, as the native side does.
function originHost(setting, value) {
  let url = null;
  try {
    url = new URL(value);
  } catch {}
  const isOrigin =
    url !== null &&
    ['http:', 'https:'].includes(url.protocol) &&
    url.username === '' &&
    url.password === '' &&
    url.pathname === '/' &&
    !/[?#]/.test(value);
  if (isOrigin) return url.host;
  process.stderr.write(`zendrik: ${setting} is not an http(s) origin and is ignored: ${value}\n`);
  return null;
}

// engine → the hosts (with port when not the default) of its pages.
export function engineHosts(env = process.env) {
  const hosts = {};
  for (const [engine, settings] of Object.entries(SETTINGS)) {
    hosts[engine] = [...PUBLIC_HOSTS[engine]];
    for (const setting of settings) {
      const host = env[setting] ? originHost(setting, env[setting]) : null;
      if (host) hosts[engine].push(host);
    }
  }
  return hosts;
}

// The engine whose result page `address` is, or null.
export function resultPageEngine(address, hosts) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  for (const [engine, names] of Object.entries(hosts)) {
    if (names.includes(url.host) && RESULT_PATHS[engine].includes(url.pathname)) return engine;
  }
  return null;
}

// Runs inside the page: the raw result entries {href, title, snippet} of an
// engine's layout, in document order, texts as the elements' text content.
export function rawResultsInPage(engine) {
  const collapse = (text) => (text ?? '').split(/\s+/).filter(Boolean).join(' ');
  const textOf = (root, selector) => [...root.querySelectorAll(selector)].map((e) => e.textContent).join('');
  const entries = [];
  if (engine === 'duckduckgo') {
    for (const anchor of document.querySelectorAll('a.result__a, a.result-link')) {
      let snippet = '';
      if (anchor.matches('.result-link')) {
        const next = anchor.parentElement?.parentElement?.nextElementSibling;
        snippet = next ? textOf(next, '.result-snippet') : '';
      } else {
        let element = anchor.parentElement;
        let found = false;
        for (let step = 0; step < 4 && element; step++) {
          const text = textOf(element, '.result__snippet');
          if (text.trim() !== '') {
            snippet = text;
            found = true;
            break;
          }
          if (element.matches('.result')) break;
          element = element.parentElement;
        }
        if (!found) snippet = anchor.parentElement?.nextElementSibling?.textContent ?? '';
      }
      entries.push({ href: anchor.getAttribute('href'), title: collapse(anchor.textContent), snippet: collapse(snippet) });
    }
  } else if (engine === 'bing') {
    for (const result of document.querySelectorAll('.b_algo')) {
      const anchor = result.querySelector('h2 a[href]');
      if (!anchor) continue;
      const paragraph = result.querySelector('.b_caption p, p');
      entries.push({ href: anchor.getAttribute('href'), title: collapse(anchor.textContent), snippet: collapse(paragraph?.textContent) });
    }
  } else if (engine === 'google') {
    for (const heading of document.querySelectorAll('a[href] h3')) {
      const anchor = heading.closest('a[href]');
      const block = anchor.closest('.g') ?? anchor.parentElement?.parentElement;
      const snippet = block?.querySelector('.VwiC3b')?.textContent ?? '';
      entries.push({ href: anchor.getAttribute('href'), title: collapse(heading.textContent), snippet: collapse(snippet) });
    }
  }
  return entries;
}

// The target of a Google "/url?q=" redirect (relative or on a Google
// host); another site-relative link is made absolute; any other link is
// taken as it stands.
function googleTarget(href, pageUrl, googleHosts) {
  let url;
  try {
    url = new URL(href, pageUrl);
  } catch {
    return href;
  }
  const relative = href.startsWith('/') && !href.startsWith('//');
  if (url.pathname === '/url' && (relative || googleHosts.includes(url.host))) {
    return url.searchParams.get('q') ?? url.searchParams.get('url') ?? url.href;
  }
  return relative ? url.href : href;
}

// Result items {url, title, snippet} from the page's raw entries: links
// unwrapped, advertisements and entries without an http(s) address or a
// title dropped, at most MAX_RESULTS.
export function resultItems(engine, entries, pageUrl, hosts) {
  const origin = new URL(pageUrl).origin;
  const items = [];
  for (const entry of entries) {
    if (items.length >= MAX_RESULTS) break;
    if (entry.href === null || entry.title === '') continue;
    let url;
    if (engine === 'google') {
      url = googleTarget(entry.href, pageUrl, hosts.google);
      if (/googleadservices\.com|\/aclk\?/.test(url)) continue;
    } else {
      const href = engine === 'bing' && entry.href.startsWith('/') && !entry.href.startsWith('//') ? origin + entry.href : entry.href;
      url = resultUrl(href, hosts.bing);
      if (url === null || (engine === 'duckduckgo' && url.includes('duckduckgo.com/y.js'))) continue;
    }
    if (!url.startsWith('http')) continue;
    items.push({ snippet: entry.snippet, title: entry.title, url });
  }
  return items;
}
