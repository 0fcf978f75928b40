// A fake desktop web browser for sign-in tests: registered as the desktop's
// handler of http and https URLs (a .desktop file and mimeapps.list in the
// test's own XDG folders), it is what the product's real opener starts.
//
//   node browser.mjs <url>
//
// It follows redirects (at most 10 hops), appending every URL it visits to
// the file named by $FAKE_BROWSER_LOG (one per line), and hands a Location
// that is not http(s), such as zendrik-desktop://auth/callback?…, to
// `gio open`, as a real browser hands it to the desktop. It trusts the
// certificates of $NODE_EXTRA_CA_CERTS (Node reads that variable itself) and
// exits after its last hop. Node built-in modules only.
import { spawnSync } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const MAX_HOPS = 10;
const HOP_TIMEOUT_MS = 15000;

function log(line) {
  if (process.env.FAKE_BROWSER_LOG) appendFileSync(process.env.FAKE_BROWSER_LOG, line + '\n');
}

// One GET; resolves with {status, location} once the body has been read.
function get(url) {
  return new Promise((resolve, reject) => {
    const client = url.protocol === 'https:' ? https : http;
    const req = client.get(url, { timeout: HOP_TIMEOUT_MS, headers: { 'user-agent': 'fake-desktop-browser' } }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

async function browse(start) {
  let url = new URL(start);
  for (let hop = 0; hop <= MAX_HOPS; hop += 1) {
    log(url.href);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      const opened = spawnSync('gio', ['open', url.href], { stdio: 'ignore', timeout: 30000 });
      log(`gio-open-status ${opened.status}`);
      return;
    }
    let answer;
    try {
      answer = await get(url);
    } catch (e) {
      log(`error ${e.message}`);
      return;
    }
    if (answer.status < 300 || answer.status > 399 || !answer.location) {
      log(`status ${answer.status}`);
      return;
    }
    url = new URL(answer.location, url);
  }
  log('error too many redirects');
}

await browse(process.argv[2]);
