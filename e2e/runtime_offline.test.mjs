// The runtime card's install when the release server cannot be reached, in
// the real window (support/suite.mjs): the card says what happened and what
// to do, in Russian and in English, never the HTTP library's own text.
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program,
// before anything installs the runtime into the suite's HOME, or by itself
// under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { reloadWithSettings } from "./support/page-settings.mjs";
import { useAccount } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const CYRILLIC = /[\u0400-\u04FF]/;
const LIBRARY_WORDS = /Failed to connect|Could not connect|Couldn't connect|Connection refused|port 9\b|curl|Load failed/i;

const textOf = (session, selector) => session.execute("return document.querySelector(arguments[0])?.innerText ?? null;", [selector]);

test("offline, the runtime card's install failure is a sentence in both languages", async () => {
  const { session } = await useAccount("runtime-offline");
  // Nothing listens on the discard port: the release server is out of reach.
  const runtime = { baseUrl: `http://127.0.0.1:${await freePort()}`, manifestBaseUrl: "http://127.0.0.1:9", autoStart: false };
  await reloadWithSettings(session, { runtime });
  await session.click('.sidebar [data-view="settings"]');
  await session.click('.settings-view__sections [data-section="runtime"]');
  await session.click('[data-runtime-action="install"]', { timeoutMs: WAIT_MS });

  const failed = await waitFor(async () => ((await textOf(session, "[data-install-error]")) ? textOf(session, "[data-runtime-card]") : null), {
    what: "the install's failure on the card", timeoutMs: WAIT_MS,
  });
  log(`the card: ${failed}`);
  assert.doesNotMatch(failed, LIBRARY_WORDS, failed);
  assert.match(await textOf(session, "[data-install-error]"), /Проверьте/);
  // One failure, one line: the stored status error the install leaves is not
  // said a second time.
  assert.equal(await session.execute("return document.querySelectorAll('[data-install-error], [data-runtime-error]').length;"), 1, failed);

  // The settings view hides the side bar and its language switch: the top
  // bar's back arrow returns to the chat; the install's failure stays with
  // the card.
  const back = ".top-bar__arrows button:first-child";
  await session.click(back);
  await session.click(".language-switch");
  try {
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="runtime"]');
    await waitFor(async () => {
      const errors = await session.execute("return [...document.querySelectorAll('[data-install-error], [data-runtime-error]')].map((e) => e.innerText);");
      return errors.length > 0 && errors.every((text) => !CYRILLIC.test(text) && !LIBRARY_WORDS.test(text));
    }, { what: "the card's failure in English", timeoutMs: WAIT_MS }).catch(async (e) => {
      throw new Error(`${e.message}: ${await textOf(session, "[data-runtime-card]")}`);
    });
  } finally {
    if (await session.execute("return document.documentElement.lang === 'en';")) {
      await session.click(back);
      await session.click(".language-switch");
    }
  }
});
