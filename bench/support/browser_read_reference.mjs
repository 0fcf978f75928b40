// The reference of the browser worker's benchmark row: one fresh Node
// process that launches the same chromium through playwright-core, reads one
// page's innerText and prints it. The page's ".test" name reaches the
// loopback stand-in by Chromium's own resolver rule.
//   node browser_read_reference.mjs <playwright-core folder> <host> <url>
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, host, url] = process.argv.slice(2);
const { chromium } = await import(pathToFileURL(path.join(folder, 'index.mjs')).href);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [`--host-resolver-rules=MAP ${host} 127.0.0.1`],
});
try {
  const page = await browser.newPage();
  await page.goto(url, { timeout: 30_000 });
  process.stdout.write(await page.evaluate(() => document.body.innerText));
} finally {
  await browser.close();
}
