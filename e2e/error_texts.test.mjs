// What a person reads when something fails, in the real window
// (support/suite.mjs): never a bare code, a library's text or markup, and in
// English no Russian.
// - a chat whose model cannot be reached fails its reply with a sentence;
// - the LM Studio check against an address where nothing listens says what
//   to do instead of the web view's fetch text;
// - the Codex card names its sign-in command without backticks.
//
// Runs in the suite e2e/suites/interface_page.test.mjs, on its program, or
// by itself under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY
// names the program.
import assert from "node:assert/strict";
import { test } from "node:test";

import { FIELD, typeAndEnter } from "./support/chat.mjs";
import { reloadWithSettings } from "./support/page-settings.mjs";
import { useAccount } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
// Nothing listens on the discard port.
const CLOSED = "http://127.0.0.1:9";
const SNAKE_WORD = /\b[a-z]+_[a-z0-9_]+\b/;
const CYRILLIC = /[\u0400-\u04FF]/;
const LIBRARY_WORDS = /Load failed|Failed to fetch|NetworkError|Failed to connect|Could not connect|Kernel:/;

const textOf = (session, selector) => session.execute("return document.querySelector(arguments[0])?.innerText ?? null;", [selector]);

// The top bar's back arrow: the settings view hides the side bar, and with
// it the language switch, so a test leaves that view through the arrow.
const BACK = ".top-bar__arrows button:first-child";

// Switches the page to English, runs `check`, and switches back.
async function inEnglish(session, check) {
  await session.click(".language-switch");
  try {
    await waitFor(() => session.execute("return document.documentElement.lang === 'en';"), { what: "the English page", timeoutMs: WAIT_MS });
    await check();
  } finally {
    if (await session.execute("return document.documentElement.lang === 'en';")) {
      if (await session.execute("return !!document.querySelector('.settings-view');")) await session.click(BACK);
      await session.click(".language-switch");
    }
  }
}

function assertSentence(text, what) {
  assert.ok(text && text.trim() !== "", `${what} is shown`);
  assert.doesNotMatch(text, SNAKE_WORD, `${what}: ${text}`);
  assert.doesNotMatch(text, LIBRARY_WORDS, `${what}: ${text}`);
  assert.ok(!text.includes("`"), `${what}: ${text}`);
}

test("a reply whose model cannot be reached fails with a sentence, in Russian and in English", async () => {
  const { session } = await useAccount("errors-chat");
  await reloadWithSettings(session, { runtime: { baseUrl: CLOSED } }, { model: "stand-in-echo-1b", selector: FIELD });
  await typeAndEnter(session, "Ответь одним словом");
  const error = ".chat-view .chat-message--assistant .chat-message__error";
  const shown = await waitFor(() => textOf(session, error), { what: "the reply's error", timeoutMs: WAIT_MS * 2 });
  log(`the reply's error: ${shown}`);
  assertSentence(shown, "the reply's error");
  assert.match(shown, CYRILLIC);
  const view = await textOf(session, ".chat-view");
  assert.doesNotMatch(view, SNAKE_WORD, view);
  assert.doesNotMatch(view, LIBRARY_WORDS, view);
  await inEnglish(session, async () => {
    const english = await waitFor(async () => {
      const now = await textOf(session, error);
      return now && !CYRILLIC.test(now) ? now : null;
    }, { what: "the reply's error in English", timeoutMs: WAIT_MS }).catch(async (e) => {
      throw new Error(`${e.message}: ${await textOf(session, error)}`);
    });
    assertSentence(english, "the English error");
  });
});

test("the LM Studio check where nothing listens says what to do; the Codex card shows its command without markup", async () => {
  const { session } = await useAccount("errors-models");
  const nowhere = `http://127.0.0.1:${await freePort()}`;
  await reloadWithSettings(session, { modelProviders: { lmstudio: { enabled: true, baseUrl: nowhere } } });
  const card = '.model-card[data-provider="lmstudio"]';
  const result = `${card} output[data-check-state="error"]`;
  const codex = '.model-card[data-provider="codex"] small';
  // Opens the models settings, presses the LM Studio card's check and
  // waits until it no longer says it is under way; gives the check's and
  // the Codex card's texts.
  const checkShown = async (underWay) => {
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="models"]');
    await session.click(`${card} .model-card__row button[title]`);
    const check = await waitFor(async () => {
      const now = await textOf(session, result);
      return now && !now.startsWith(underWay) ? now : null;
    }, { what: "the LM Studio check's failure", timeoutMs: WAIT_MS });
    return [check, await textOf(session, codex)];
  };
  const leaveSettings = () => session.click(BACK);

  const [check, description] = await checkShown("Проверка подключения");
  log(`the LM Studio check: ${check}`);
  assertSentence(check, "the LM Studio check");
  assert.match(check, /Проверьте/);
  assert.match(description, /\(codex login\)/);
  assert.ok(!description.includes("`"), description);

  await leaveSettings();
  await inEnglish(session, async () => {
    const [english, englishDescription] = await checkShown("Checking the connection");
    log(`in English: ${english} / ${englishDescription}`);
    assertSentence(english, "the English check");
    assert.doesNotMatch(english, CYRILLIC, english);
    assert.doesNotMatch(englishDescription, CYRILLIC, englishDescription);
    assert.match(englishDescription, /\(codex login\)/);
    await leaveSettings();
  });
});
