// A web service page in the real window while its site does not answer:
// the page shows the offline error with "Повторить" instead of a blank
// frame; once the site is up, "Повторить" loads it, with the loading note
// shown while the site holds its answer.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { once } from "node:events";
import { createServer } from "node:http";
import { test } from "node:test";

import { useAccount } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;

// A site on `port` that holds every answer until `release()`.
async function startHeldSite(port) {
  const paths = [];
  const held = [];
  let released = false;
  const answer = (res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end("<!doctype html><title>Messenger</title><p>up</p>");
  };
  const server = createServer((req, res) => {
    paths.push(req.url);
    if (released) answer(res);
    else held.push(res);
  });
  server.listen(port, "127.0.0.1");
  await once(server, "listening");
  return {
    paths,
    release() {
      released = true;
      for (const res of held.splice(0)) answer(res);
    },
    async stop() {
      server.closeAllConnections();
      server.close();
      await once(server, "close");
    },
  };
}

test("a service page whose site does not answer shows the offline error; «Повторить» loads it once the site is up", async () => {
  const { session } = await useAccount("service-pages");
  const port = await freePort();
  const address = `http://127.0.0.1:${port}/messenger/`;
  const state = () => session.execute("return document.querySelector('.service-page[data-service=messenger] .service-page__content')?.dataset.pageState ?? null;");
  const text = (selector) => session.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [selector]);

  // Another screen asks the Messenger page to show an address on loopback
  // where nothing listens.
  await session.execute(
    "window.dispatchEvent(new CustomEvent('zendrik:service-navigate', { detail: { service: 'messenger', url: arguments[0] } })); return true;",
    [address],
  );
  await waitFor(async () => (await state()) === "offline", { what: "the offline error", timeoutMs: WAIT_MS });
  assert.equal(await text(".service-page [role=alert] p"), `Не удалось открыть Messenger: нет связи с 127.0.0.1:${port}`);
  assert.equal(await text("[data-service-retry]"), "Повторить");
  assert.equal(await session.execute("return document.querySelector('.service-page iframe') === null;"), true);

  const site = await startHeldSite(port);
  try {
    await session.click("[data-service-retry]");
    await waitFor(async () => (await state()) === "loading" && site.paths.length > 0, { what: "the page asked again", timeoutMs: WAIT_MS });
    assert.equal(await text(".service-page__loading"), "Загрузка…");
    site.release();
    await waitFor(async () => (await state()) === "ready", { what: "the page loaded", timeoutMs: WAIT_MS });
    assert.equal(await session.execute("return document.querySelector('.service-page iframe')?.getAttribute('src');"), address);
    assert.equal(await session.execute("return document.querySelector('.service-page [role=alert]');"), null);
    assert.equal(await text(".service-page__loading"), null);
    assert.ok(site.paths.every((p) => p === "/messenger/"), site.paths.join(", "));
  } finally {
    await site.stop();
  }
});
