// The browser worker: one request line on standard input
// ({"action":"list"} or {"action":"read","browser":…,"url":…}), one JSON
// answer on standard output ({"ok":true,"result":…} or
// {"ok":false,"error":"<sentence>"}), exit status 0 either way.
import { browserForRead, listBrowsers } from './browsers.mjs';
import { isWebAddress } from './links.mjs';
import { ReadError, readPage } from './read.mjs';

async function requestLine() {
  let text = '';
  process.stdin.setEncoding('utf8');
  for await (const chunk of process.stdin) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  return text.split('\n')[0];
}

async function answer(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { error: 'Браузерный модуль получил неверный запрос.', ok: false };
  }
  if (request?.action === 'list') return { ok: true, result: listBrowsers() };
  if (request?.action !== 'read' || typeof request.url !== 'string') {
    return { error: 'Браузерный модуль получил неверный запрос.', ok: false };
  }
  if (!isWebAddress(request.url)) {
    return { error: 'Браузер читает только адреса http:// и https://.', ok: false };
  }
  const browser = browserForRead(typeof request.browser === 'string' ? request.browser : 'auto');
  if (browser.error) return { error: browser.error, ok: false };
  try {
    return { ok: true, result: await readPage(request.url, browser) };
  } catch (error) {
    if (error instanceof ReadError) return { error: error.message, ok: false };
    // Standard error is the worker's log (the application discards it).
    process.stderr.write(`browser worker: ${error?.stack ?? error}\n`);
    return { error: 'Браузер не смог прочитать страницу.', ok: false };
  }
}

// Resolves to the exit status once the answer is written.
export async function runBrowserWorker() {
  const reply = await answer(await requestLine());
  await new Promise((resolve) => process.stdout.write(`${JSON.stringify(reply)}\n`, resolve));
  return 0;
}
