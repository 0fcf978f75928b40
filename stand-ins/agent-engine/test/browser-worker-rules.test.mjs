// The browser worker's filtering proxy and link rules against the tables
// the native guard and readers use too: public addresses, the host map
// (through the proxy, by plain request and by CONNECT tunnel, a redirect
// followed by the client as the browser would), and result links; then
// the page text rules and which pages are engines' result pages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { isPublicIp } from '../browser-worker/addresses.mjs';
import { engineHosts, resultPageEngine } from '../browser-worker/engines.mjs';
import { loadHostMap } from '../browser-worker/host-map.mjs';
import { resultUrl } from '../browser-worker/links.mjs';
import { compact, cutText } from '../browser-worker/page-text.mjs';
import { admitHost, startProxy } from '../browser-worker/proxy.mjs';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/web');
const table = (name) => JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8')).cases;

test('only public unicast addresses are public', () => {
  for (const { address, public: expected, range } of table('public-addresses.json')) {
    assert.equal(isPublicIp(address), expected, `${address} (${range})`);
  }
});

test('result links unwrap as the native reader unwraps them', () => {
  for (const { name, href, address } of table('result-links.json')) {
    assert.equal(resultUrl(href), address, name);
  }
});

test('a name is admitted only when every address it resolves to is public, at the checked address', async () => {
  const cases = [
    { answers: ['93.184.216.34'], admitted: '93.184.216.34' },
    { answers: ['2606:4700:4700::1111', '8.8.8.8'], admitted: '2606:4700:4700::1111' },
    { answers: ['93.184.216.34', '10.0.0.1'], admitted: null },
    { answers: ['::ffff:127.0.0.1'], admitted: null },
    { answers: [], admitted: null },
  ];
  for (const { answers, admitted } of cases) {
    let lookups = 0;
    const lookup = async () => {
      lookups += 1;
      return answers;
    };
    const outcome = await admitHost('site.example', { hosts: new Map(), lookup });
    assert.equal(outcome.address ?? null, admitted, answers.join(' '));
    assert.equal(lookups, 1);
  }
  const failing = async () => {
    throw new Error('no such name');
  };
  assert.ok((await admitHost('missing.example', { hosts: new Map(), lookup: failing })).refusal);
  assert.ok((await admitHost('[::1]', { hosts: new Map(), lookup: failing })).refusal);
  assert.equal((await admitHost('[2606:4700:4700::1111]', { hosts: new Map(), lookup: failing })).address, '2606:4700:4700::1111');
});

// The host map table: a loopback server with /landing and /hop (302 to the
// case's redirect); every name outside the map resolves to 127.0.0.1, as a
// hostile resolver would answer.
let server;
let port;
let landings = 0;
let redirect = '';
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-worker-rules-'));

before(async () => {
  server = http.createServer((request, response) => {
    if (request.url === '/hop') {
      response.writeHead(302, { location: redirect });
      response.end();
      return;
    }
    if (request.url === '/landing') landings += 1;
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.end('landed');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
});

after(() => {
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// GET through the proxy as a plain proxy request: {status, location}.
function plainGet(proxyPort, url) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: proxyPort, path: url, headers: { host: new URL(url).host } });
    request.on('response', (response) => {
      response.resume();
      response.on('end', () => resolve({ status: response.statusCode, location: response.headers.location }));
    });
    request.on('error', reject);
    request.end();
  });
}

// GET through a CONNECT tunnel of the proxy: {status, location}.
function tunnelGet(proxyPort, url) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: proxyPort, method: 'CONNECT', path: target.host });
    request.on('connect', (response, socket) => {
      if (response.statusCode !== 200) {
        socket.destroy();
        resolve({ status: response.statusCode });
        return;
      }
      const inner = http.request({ createConnection: () => socket, path: target.pathname, headers: { host: target.host } });
      inner.on('response', (answer) => {
        answer.resume();
        answer.on('end', () => resolve({ status: answer.statusCode, location: answer.headers.location }));
      });
      inner.on('error', reject);
      inner.end();
    });
    request.on('error', reject);
    request.end();
  });
}

test('the host map admits a listed name alone, and a bad file is ignored whole', async () => {
  const lookup = async () => ['127.0.0.1'];
  const writes = [];
  const write = process.stderr.write;
  for (const entry of table('host-map-cases.json')) {
    const fill = (text) => text.replaceAll('{port}', String(port));
    const file = path.join(scratch, 'hosts');
    fs.writeFileSync(file, entry.file.join('\n'));
    writes.length = 0;
    process.stderr.write = (text) => writes.push(String(text));
    let hosts;
    try {
      hosts = loadHostMap(file);
    } finally {
      process.stderr.write = write;
    }
    assert.equal(writes.length, entry.ignored ? 1 : 0, entry.name);
    assert.equal(hosts.size === 0, entry.ignored, entry.name);
    const proxy = await startProxy({ hosts, lookup });
    try {
      for (const get of [plainGet, tunnelGet]) {
        const before = landings;
        redirect = fill(entry.redirect ?? '');
        let answer = await get(proxy.port, fill(entry.url));
        if (answer.status === 302) answer = await get(proxy.port, answer.location);
        assert.equal(answer.status === 200, entry.admitted, `${entry.name} (${get.name})`);
        assert.equal(landings - before, entry.admitted ? 1 : 0, `${entry.name} (${get.name})`);
      }
    } finally {
      proxy.stop();
    }
  }
});

test('page text is compacted and cut at a whole character', () => {
  const cases = [
    ['  a \t b  \n\n\n  c  ', 'a b\n\nc'],
    ['\n\n  \nfirst\n \n \nsecond\n\n', 'first\n\nsecond'],
    ['x\u00a0\u00a0y', 'x y'],
  ];
  for (const [raw, compacted] of cases) assert.equal(compact(raw), compacted, JSON.stringify(raw));
  assert.deepEqual(cutText('ab', 2), { text: 'ab', truncated: false });
  assert.deepEqual(cutText('aжb', 2), { text: 'a', truncated: true });
  assert.deepEqual(cutText('aжb', 3), { text: 'aж', truncated: true });
});

test('engine origin settings add their hosts; a value that is not an origin is ignored with a line', () => {
  const cases = [
    { value: 'http://www.bing.test:8791', host: 'www.bing.test:8791' },
    { value: 'https://bing.example', host: 'bing.example' },
    { value: 'http://www.bing.test:8791/search', host: null },
    { value: 'http://user@www.bing.test', host: null },
    { value: 'http://www.bing.test/?q=1', host: null },
    { value: 'ftp://www.bing.test', host: null },
  ];
  const write = process.stderr.write;
  for (const { value, host } of cases) {
    const lines = [];
    process.stderr.write = (text) => lines.push(String(text));
    let hosts;
    try {
      hosts = engineHosts({ ZENDRIK_SEARCH_BING: value });
    } finally {
      process.stderr.write = write;
    }
    assert.deepEqual(hosts.bing, host ? ['bing.com', 'www.bing.com', host] : ['bing.com', 'www.bing.com'], value);
    assert.equal(lines.length, host ? 0 : 1, value);
    if (host) assert.equal(resultPageEngine(`http://${host}/search?q=a`, hosts), 'bing', value);
  }
  assert.equal(resultPageEngine('https://html.duckduckgo.com/html/?q=a', engineHosts({})), 'duckduckgo');
  assert.equal(resultPageEngine('https://www.google.com/maps?q=a', engineHosts({})), null);
});
