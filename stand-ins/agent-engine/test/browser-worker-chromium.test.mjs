// The browser worker (service.mjs --browser-worker) with Debian's chromium,
// its filtering proxy and the host map: a page built by script reads as
// readable text; requests the page steers to loopback or the local network
// are refused before they leave the worker; the search-engines stand-in's
// result pages give results with unwrapped links; a killed read leaves no
// browser behind and its profile is removed by the next read.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { PROFILE_PREFIX } from '../browser-worker/profiles.mjs';

// A hang fails its test instead of the whole run; reads take seconds.
const LIMIT = { timeout: 120_000 };
const engineFolder = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const standIns = path.join(engineFolder, '..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-worker-test-'));
const hostsFile = path.join(scratch, 'hosts');

// Polls `condition` until it holds; the test's own timeout bounds it.
async function eventually(condition) {
  for (;;) {
    const value = await condition();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// More than 6 MiB of two-byte characters: the cut must fall between them.
const LARGE_TEXT = 'слово '.repeat(700_000).trim();

// The loopback listener pages try to reach: it records every request.
const recorded = [];
let recorder;
// The fixture site, reached as pages.test through the host map.
let site;
let sitePort;
let stalled = 0;
let engines;
let enginesPort;

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function html(response, body) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(`<!DOCTYPE html><html><head><title>Fixture</title></head><body>${body}</body></html>`);
}

before(async () => {
  recorder = http.createServer((request, response) => {
    recorded.push(request.url);
    response.end('seen');
  });
  const recorderPort = await listen(recorder);
  let settled = null;
  const holds = [];
  site = http.createServer((request, response) => {
    const local = `http://127.0.0.1:${recorderPort}`;
    if (request.url === '/script') {
      html(response, `<p>Static line.</p><script>
        alert('A dialog the worker dismisses.');
        const p = document.createElement('p');
        p.textContent = 'Written by the page script.';
        document.body.append(p);
      </script>`);
    } else if (request.url === '/large') {
      html(response, `<p>${LARGE_TEXT}</p>`);
    } else if (request.url === '/hop') {
      response.writeHead(302, { location: `${local}/redirected` });
      response.end();
    } else if (request.url === '/subrequests') {
      // The load event waits for /hold, which answers once the page has
      // reported its fetches settled: the read sees their outcome.
      html(response, `<img src="${local}/image.png"><img src="http://10.0.0.1:${recorderPort}/image.png">
        <img src="/hold"><p id="outcome"></p><script>
        Promise.allSettled([fetch('${local}/fetch'), fetch('http://10.0.0.1:${recorderPort}/fetch')])
          .then((outcomes) => {
            const text = 'fetches: ' + outcomes.map((o) => o.status).join(' ');
            document.getElementById('outcome').textContent = text;
            return fetch('/settled?' + encodeURIComponent(text));
          });
      </script>`);
    } else if (request.url.startsWith('/settled')) {
      settled = decodeURIComponent(request.url.split('?')[1]);
      response.end();
      for (const hold of holds.splice(0)) hold.end();
    } else if (request.url === '/hold') {
      response.writeHead(200, { 'content-type': 'image/gif' });
      if (settled !== null) response.end();
      else holds.push(response);
    } else if (request.url === '/stall') {
      stalled += 1;
      response.writeHead(200, { 'content-type': 'text/html' });
      response.write('<p>the rest never comes');
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  sitePort = await listen(site);
  engines = spawn(process.execPath, [path.join(standIns, 'search-engines', 'server.mjs'), '--exit-with-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const [line] = await once(createInterface({ input: engines.stdout }), 'line');
  enginesPort = JSON.parse(line).port;
  fs.writeFileSync(
    hostsFile,
    ['pages.test 127.0.0.1', 'html.duckduckgo.test 127.0.0.1', 'www.bing.test 127.0.0.1', 'www.google.test 127.0.0.1'].join('\n'),
  );
});

after(() => {
  recorder.close();
  site.closeAllConnections();
  site.close();
  engines.stdin.end();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const workerEnvironment = () => ({
  ...process.env,
  ZENDRIK_WEB_HOSTS_FILE: hostsFile,
  ZENDRIK_SEARCH_DUCKDUCKGO_HTML: `http://html.duckduckgo.test:${enginesPort}`,
  ZENDRIK_SEARCH_BING: `http://www.bing.test:${enginesPort}`,
  ZENDRIK_SEARCH_GOOGLE: `http://www.google.test:${enginesPort}`,
});

// Starts a worker in a process group of its own (as the application does)
// with one request line.
function startWorker(request) {
  const child = spawn(process.execPath, [path.join(engineFolder, 'service.mjs'), '--browser-worker'], {
    detached: true,
    env: workerEnvironment(),
    stdio: ['pipe', 'pipe', process.env.BROWSER_WORKER_LOG ? 'inherit' : 'ignore'],
  });
  child.stdin.end(`${JSON.stringify(request)}\n`);
  return child;
}

// The worker's one answer, its size in bytes and its exit status.
async function ask(request) {
  const child = startWorker(request);
  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  const [code] = await once(child, 'exit');
  const output = Buffer.concat(chunks);
  return { code, answer: JSON.parse(output.toString('utf8')), bytes: output.length };
}

async function read(url) {
  const { code, answer } = await ask({ action: 'read', browser: 'auto', url });
  assert.equal(code, 0);
  assert.equal(answer.ok, true, answer.error);
  return answer.result;
}

const page = (route) => `http://pages.test:${sitePort}${route}`;

test('list names chromium, available, and firefox unavailable', LIMIT, async () => {
  const { code, answer } = await ask({ action: 'list' });
  assert.equal(code, 0);
  const byName = Object.fromEntries(answer.result.map((entry) => [entry.name, entry]));
  assert.equal(byName.chromium.available, true);
  assert.ok(fs.existsSync(byName.chromium.path));
  assert.equal(byName.firefox.available, false);
  assert.equal(byName.safari.available, false);
});

test('a page built by script reads as readable text, its dialog dismissed', LIMIT, async () => {
  const result = await read(page('/script'));
  assert.equal(result.status, 200);
  assert.equal(result.readable, true);
  assert.equal(result.blocked, false);
  assert.equal(result.title, 'Fixture');
  assert.match(result.text, /Static line\.\n+Written by the page script\./);
  assert.deepEqual(result.browser.name, 'chromium');
  assert.equal(result.results, undefined);
});

test('a page of more text than an answer holds is cut at a whole character', LIMIT, async () => {
  const { code, answer, bytes } = await ask({ action: 'read', browser: 'auto', url: page('/large') });
  assert.equal(code, 0);
  assert.equal(answer.result.bodyTruncated, true);
  assert.ok(bytes <= 6 * 1024 * 1024, `${bytes} bytes`);
  assert.ok(LARGE_TEXT.startsWith(answer.result.text));
  assert.ok(Buffer.byteLength(answer.result.text) > 5_000_000);
});

test('a browser it cannot drive and an address outside http(s) are refused with a sentence', LIMIT, async () => {
  const cases = [
    { browser: 'firefox', url: page('/script'), error: /firefox/ },
    { browser: 'auto', url: 'file:///etc/hostname', error: /http/ },
    { browser: 'auto', url: 'data:text/html,<p>inline</p>', error: /http/ },
    { browser: 'auto', url: 'pages.test/script', error: /http/ },
  ];
  for (const { browser, url, error } of cases) {
    const { code, answer } = await ask({ action: 'read', browser, url });
    assert.equal(code, 0, url);
    assert.equal(answer.ok, false, url);
    assert.match(answer.error, error, url);
  }
});

test('requests steered to loopback or the local network never leave the worker', LIMIT, async () => {
  const redirected = await read(page('/hop'));
  assert.equal(redirected.readable, false);
  assert.equal(redirected.status, 403);
  const subrequests = await read(page('/subrequests'));
  assert.match(subrequests.text, /fetches: rejected rejected/);
  assert.deepEqual(recorded, []);
});

test("the engines' result pages give results with unwrapped links", LIMIT, async () => {
  const origins = workerEnvironment();
  const query = 'q=rust+async';
  const pages = [
    `${origins.ZENDRIK_SEARCH_DUCKDUCKGO_HTML}/html/?${query}&kl=wt-wt`,
    `${origins.ZENDRIK_SEARCH_BING}/search?${query}&mkt=en-US`,
    `${origins.ZENDRIK_SEARCH_GOOGLE}/search?${query}&hl=en`,
  ];
  for (const address of pages) {
    const result = await read(address);
    assert.equal(result.readable, true, address);
    assert.deepEqual(
      result.results.map((item) => item.url),
      [
        'https://rust-lang.github.io/async-book/',
        'https://tokio.rs/',
        'https://doc.rust-lang.org/reference/expressions/await-expr.html?section=1&lang=en',
        'https://blog.example.org/rust async traits',
      ],
      address,
    );
    assert.equal(result.results[1].title, 'Tokio - An asynchronous Rust runtime', address);
    assert.match(result.results[0].snippet, /^Getting started with async Rust/, address);
  }
});

test("an engine's access check reads as blocked, not readable", LIMIT, async () => {
  const control = (body) =>
    fetch(`http://127.0.0.1:${enginesPort}/__engines`, { method: 'POST', body: JSON.stringify(body) });
  assert.equal((await control({ duckduckgo: { marker: true } })).status, 200);
  try {
    const result = await read(`${workerEnvironment().ZENDRIK_SEARCH_DUCKDUCKGO_HTML}/html/?q=rust+async&kl=wt-wt`);
    assert.equal(result.status, 200);
    assert.equal(result.blocked, true);
    assert.equal(result.readable, false);
  } finally {
    await control({});
  }
});

// The processes whose command line names `profile`.
function processesNaming(profile) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) found.push(pid);
    } catch {}
  }
  return found;
}

test('a killed read leaves no browser, and the next read removes its profile', LIMIT, async () => {
  const child = startWorker({ action: 'read', browser: 'auto', url: page('/stall') });
  const profile = path.join(os.tmpdir(), `${PROFILE_PREFIX}${child.pid}-`);
  await eventually(() => stalled > 0 && processesNaming(profile).length > 0);
  const exited = once(child, 'exit');
  process.kill(-child.pid, 'SIGKILL');
  await exited;
  await eventually(() => processesNaming(profile).length === 0);
  const leftovers = () => fs.readdirSync(os.tmpdir()).filter((name) => name.startsWith(path.basename(profile)));
  assert.equal(leftovers().length, 1);
  await read(page('/script'));
  assert.deepEqual(leftovers(), []);
});
