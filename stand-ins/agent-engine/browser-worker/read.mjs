// One page read: Chromium started as a child of this worker (so it stays in
// the worker's process group and ends with it when the group is killed),
// every request of it sent through the filtering proxy, driven over the
// DevTools protocol by playwright-core.
import { spawn } from 'node:child_process';
import { engineHosts, rawResultsInPage, resultItems, resultPageEngine } from './engines.mjs';
import { webHosts } from './host-map.mjs';
import { pageLink } from './links.mjs';
import { TEXT_LIMIT_BYTES, compact, cutText } from './page-text.mjs';
import { makeProfile, removeLeftoverProfiles, removeProfile } from './profiles.mjs';
import { startProxy } from './proxy.mjs';

// The navigation's whole budget: the document first, then its load event
// (images, frames) for whatever time is left; a page that never finishes
// loading is read as it stands then. The caller kills a worker after 42 s.
const NAVIGATION_MS = 30_000;
const START_MS = 10_000;
const EXIT_MS = 5_000;
const MAX_LINKS = 40;
// Titles, snippets and links are short on any real page; these bounds keep
// a hostile one from pushing the answer past the caller's 6 MiB.
const MAX_FIELD_BYTES = 4096;
// innerText handed over from the page before compaction: twice the text
// limit leaves room for the blanks compaction removes.
const MAX_RAW_TEXT_CHARS = 2 * TEXT_LIMIT_BYTES;

// Substrings of a page's markup that mark the engines' access checks.
const BLOCK_MARKERS = ['anomaly.js', 'anomaly-modal', 'b_captcha', '/cdn-cgi/challenge-platform/'];
const WALL_SELECTOR = '#challenge-form, #b_captcha, .anomaly-modal, .g-recaptcha, .cf-turnstile';
const WALL_TITLES = ['just a moment...', 'verify you are human', 'checking your browser'];

export class ReadError extends Error {}

function chromiumArguments(profile, proxyPort) {
  const args = [
    '--headless',
    '--remote-debugging-port=0',
    `--user-data-dir=${profile}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--mute-audio',
    '--disable-quic',
    '--force-webrtc-ip-handling-policy=disable_non_proxied_udp',
    `--proxy-server=http://127.0.0.1:${proxyPort}`,
    // Without this, Chromium would reach loopback directly.
    '--proxy-bypass-list=<-loopback>',
  ];
  // The renderer sandbox cannot start as root; any other user keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push('--no-startup-window');
  return args;
}

// Starts the browser; resolves to { child, endpoint } once it prints its
// DevTools address on stderr.
function startBrowser(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => fail('Браузер не запустился вовремя.'), START_MS);
    const fail = (text) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new ReadError(text));
    };
    child.on('error', () => fail('Не удалось запустить браузер.'));
    child.on('exit', () => fail('Браузер завершился при запуске.'));
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      if (seen === null) return;
      seen += chunk;
      const match = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (match) {
        seen = null;
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ child, endpoint: match[1] });
      } else if (seen.length > 1 << 20) {
        seen = seen.slice(-4096);
      }
    });
  });
}

function stopBrowser(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), EXIT_MS);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// What the page shows, read inside it.
function pageFacts({ markers, wallSelector, maxText }) {
  const html = document.documentElement ? document.documentElement.outerHTML : '';
  const text = document.body ? document.body.innerText : '';
  return {
    title: document.title ?? '',
    text: text.slice(0, maxText),
    textCut: text.length > maxText,
    marked: markers.some((marker) => html.includes(marker)) || document.querySelector(wallSelector) !== null,
    links: [...document.querySelectorAll('a[href]')].map((anchor) => anchor.href),
  };
}

function answerFrom(facts, { url, status, browser, engine, entries, hosts }) {
  const title = cutText(compact(facts.title), MAX_FIELD_BYTES).text;
  const { text, truncated } = cutText(compact(facts.text));
  const blocked = facts.marked || WALL_TITLES.includes(title.toLowerCase());
  const links = [];
  for (const href of facts.links) {
    const link = Buffer.byteLength(href) <= MAX_FIELD_BYTES ? pageLink(href) : null;
    if (link !== null && !links.includes(link)) links.push(link);
    if (links.length >= MAX_LINKS) break;
  }
  const answer = {
    blocked,
    bodyTruncated: truncated || facts.textCut,
    browser,
    links,
    readable: status >= 200 && status < 300 && !blocked && text !== '',
    status,
    text,
    title,
    url,
  };
  if (engine) {
    answer.results = resultItems(engine, entries, url, hosts)
      .filter((item) => Buffer.byteLength(item.url) <= MAX_FIELD_BYTES)
      .map((item) => ({
        snippet: cutText(item.snippet, MAX_FIELD_BYTES).text,
        title: cutText(item.title, MAX_FIELD_BYTES).text,
        url: item.url,
      }));
  }
  return answer;
}

// Reads `url` with the browser `browser` ({name, path}); resolves to the
// answer's result, or throws a ReadError with a sentence for the caller.
export async function readPage(url, browser, env = process.env) {
  removeLeftoverProfiles();
  const hosts = engineHosts(env);
  const proxy = await startProxy({ hosts: webHosts(env) });
  const profile = makeProfile();
  let child = null;
  const killOnExit = () => child?.kill('SIGKILL');
  process.once('exit', killOnExit);
  try {
    // The browser starts while the driver loads: each takes a few hundred
    // milliseconds.
    const starting = startBrowser(browser.path, chromiumArguments(profile, proxy.port));
    starting.then((started) => (child = started.child)).catch(() => {});
    const [started, { chromium }] = await Promise.all([starting, import('playwright-core')]);
    const connection = await chromium.connectOverCDP(started.endpoint);
    const session = await connection.newBrowserCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'deny' });
    // A page of the fresh profile's own context: a new context would cost
    // a second round of set-up for nothing.
    const page = await connection.contexts()[0].newPage();
    page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    let response;
    const navigationStart = Date.now();
    try {
      response = await page.goto(url, { timeout: NAVIGATION_MS, waitUntil: 'domcontentloaded' });
      const left = NAVIGATION_MS - (Date.now() - navigationStart);
      if (left > 0) await page.waitForLoadState('load', { timeout: left }).catch(() => {});
    } catch (error) {
      const reason = String(error?.message ?? error).split('\n')[0];
      throw new ReadError(`Браузер не смог открыть страницу: ${reason}`);
    }
    const finalUrl = page.url();
    const engine = resultPageEngine(finalUrl, hosts);
    const facts = await page.evaluate(pageFacts, {
      markers: BLOCK_MARKERS,
      wallSelector: WALL_SELECTOR,
      maxText: MAX_RAW_TEXT_CHARS,
    });
    const entries = engine ? await page.evaluate(rawResultsInPage, engine) : [];
    const result = answerFrom(facts, {
      url: finalUrl,
      status: response ? response.status() : 0,
      browser,
      engine,
      entries,
      hosts,
    });
    // Closing through the protocol lets the browser end its helper
    // processes before it exits, so that its profile can be removed.
    await session.send('Browser.close').catch(() => {});
    return result;
  } finally {
    if (child) await stopBrowser(child);
    process.removeListener('exit', killOnExit);
    proxy.stop();
    await removeProfile(profile);
  }
}
