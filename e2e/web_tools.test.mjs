// The web tool commands in the real window, from the app's own page through
// window.__zendrikShell.invoke, with the program started with the host map
// ZENDRIK_WEB_HOSTS_FILE pointing "news.test" at the public-sites stand-in:
// the long article paged through web_fetch until nextOffset is null (every
// window cut from the same cached text), web_browsers answering the browser
// worker's list, and a literal loopback address refused with nothing sent.
//
// The host map is read once, when the program first checks an address, so
// this file starts a program of its own with the setting.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { startNodeStandIn } from "./account.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const ARTICLE_PATH = "/long-article.html";

const invoke = (session, name, args) =>
  session.execute(`
    return window.__zendrikShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`);

test("web_fetch pages through an article, web_browsers lists the worker's browsers, loopback is refused", async () => {
  const home = makeHome();
  const sites = await startNodeStandIn("stand-ins/public-sites/server.mjs");
  const port = new URL(sites.origin).port;
  const hosts = path.join(home.root, "web-hosts");
  writeFileSync(hosts, "news.test 127.0.0.1\n");
  const sitesLog = async () => (await fetch(`${sites.origin}/__sites/log`)).json();
  let s = null;
  try {
    s = await startSession({ binary, env: { ...home.env, ZENDRIK_WEB_HOSTS_FILE: hosts }, log });
    const { session } = s;
    await waitFor(() => session.execute("return !!window.__zendrikShell"), { what: "the shell", timeoutMs: 60000 });

    // Window by window until the last, each from the same text.
    const url = `http://news.test:${port}${ARTICLE_PATH}`;
    const windows = [];
    let offset = 0;
    let fingerprint;
    for (;;) {
      const answer = await invoke(session, "web_fetch", { url, maxChars: 40000, offset, fingerprint, browser: "http" });
      assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 400));
      const page = answer.value;
      assert.equal(page.offset, offset);
      assert.equal(page.cached, offset > 0, `window at ${offset}`);
      if (fingerprint) assert.equal(page.fingerprint, fingerprint);
      fingerprint = page.fingerprint;
      windows.push(page);
      if (page.nextOffset === null) break;
      assert.ok(page.nextOffset > offset, `next offset ${page.nextOffset} after ${offset}`);
      offset = page.nextOffset;
    }
    assert.ok(windows.length >= 3, `${windows.length} windows`);
    const text = windows.map((page) => page.text).join("");
    assert.equal([...text].length, windows[0].totalChars);
    assert.match(fingerprint, /^[0-9a-f]{64}$/);
    const articleReads = (await sitesLog()).filter((request) => request.path === ARTICLE_PATH);
    assert.equal(articleReads.length, 1, "the later windows come from the page cache");

    const browsers = await invoke(session, "web_browsers", {});
    assert.equal(browsers.ok, true, JSON.stringify(browsers));
    const names = browsers.value.map((row) => row.name).sort();
    assert.deepEqual(names, ["brave", "chrome", "chromium", "edge", "firefox", "safari"]);
    assert.equal(browsers.value.find((row) => row.name === "chromium").available, true);

    // The literal loopback address is refused before anything is sent.
    const before = (await sitesLog()).length;
    const refused = await invoke(session, "web_fetch", { url: `${sites.origin}/` });
    assert.equal(refused.ok, false, JSON.stringify(refused).slice(0, 400));
    assert.equal(typeof refused.error, "string");
    assert.equal((await sitesLog()).length, before);
  } finally {
    if (s) await s.stop();
    sites.child.stdin.end();
    home.remove();
  }
});
