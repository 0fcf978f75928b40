// Release notes in the real window: a profile last shown 0.0.15's notes
// meets the running 0.0.16, whose dialog shows once and stays closed after
// a restart; the notification centre lists both releases, and 0.0.15's
// video plays in WebKitGTK itself from a blob of its app:// bytes.
//
// The checks run in order against one profile (one program, restarted once);
// each check is one test below.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { seedState } from "./account.mjs";
import { programPids } from "./support/program-pids.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";
import { startWindowManager } from "./x11.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const MARK_KEY = "zendrik-desktop.whats-new.v1";
const DIALOG = '.whats-new[role="dialog"]';
const CENTRE_BUTTON = '.sidebar [aria-label="Уведомления"]';

let home = null;
let stopWm = null;
let s = null;

const text = (selector) => s.session.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", [selector]);
const count = (selector) => s.session.execute("return document.querySelectorAll(arguments[0]).length;", [selector]);

before(async () => {
  home = makeHome();
  stopWm = await startWindowManager();
  s = await startSession({ binary, env: home.env, log });
  await waitFor(() => s.session.execute("return document.readyState === 'complete' && !!document.querySelector('.app-step')"), {
    what: "the page", timeoutMs: 60000,
  });
  await s.session.execute("localStorage.setItem(arguments[0], arguments[1]); return true;", [MARK_KEY, "0.0.15@2026-10-20"]);
  await seedState(s.session, { step: "workspace", user: { id: "u-release-notes", email: "notes@example.test" } });
});

after(async () => {
  await s?.stop();
  await stopWm?.();
  home?.remove();
});

test("the dialog of 0.0.16 opens over a profile that saw 0.0.15, and Escape closes it", async () => {
  const shown = await waitFor(() => text(DIALOG), { what: "the release dialog", timeoutMs: 60000 });
  assert.match(shown, /Что нового в Zendrik/);
  assert.match(shown, /Обновление · v0\.0\.16/);
  assert.equal(await s.session.execute("return localStorage.getItem(arguments[0]);", [MARK_KEY]), "0.0.16@2026-10-21");
  await s.session.key("Escape");
  await waitFor(async () => (await count(DIALOG)) === 0, { what: "the dialog closed" });
});

test("after a restart the dialog stays closed", async () => {
  await s.stop();
  s = null;
  await waitFor(() => programPids(home).length === 0, { what: "the first program ended", timeoutMs: 60000 });
  s = await startSession({ binary, env: home.env, log });
  await waitFor(() => s.session.execute("return !!document.querySelector(arguments[0]);", [CENTRE_BUTTON]), {
    what: "the workspace", timeoutMs: 60000,
  });
  // The centre lists the releases once the page has the running version;
  // a dialog due then would open 900 ms later, so a page timer of 1.5 s set
  // after that fires after it.
  await s.session.click(CENTRE_BUTTON);
  await waitFor(async () => (await count('.notification-centre [data-id="release:0.0.16"]')) === 1, { what: "the version known" });
  const opened = await s.session.execute(
    "return new Promise((r) => setTimeout(() => r(document.querySelectorAll(arguments[0]).length), 1500));", [DIALOG]);
  assert.equal(opened, 0);
});

test("the centre's updates list 0.0.16 and 0.0.15; the 0.0.15 video plays from a blob and closes", async () => {
  if ((await count(".notification-centre")) === 0) await s.session.click(CENTRE_BUTTON);
  await s.session.click("//div[contains(@class, 'notification-centre__tabs')]/button[normalize-space()='Обновления']");
  const ids = () => s.session.execute("return [...document.querySelectorAll('.notification-centre__item')].map((i) => i.dataset.id);");
  await waitFor(async () => (await ids()).length === 2, { what: "the update entries" });
  assert.deepEqual(await ids(), ["release:0.0.16", "release:0.0.15"]);
  await s.session.click('.notification-centre [data-id="release:0.0.15"] .notification-centre__video');
  const state = () =>
    s.session.execute(`const v = document.querySelector(".video-player video");
      return v && { time: v.currentTime, error: v.error && v.error.code, src: v.currentSrc || v.src };`);
  const playing = await waitFor(async () => {
    const now = await state();
    if (now?.error) return now;
    return now && now.time > 0.5 ? now : null;
  }, { what: "the video past 0.5 s", timeoutMs: 60000 });
  assert.equal(playing.error, null, JSON.stringify(playing));
  assert.match(playing.src, /^blob:/);
  await s.session.click("[aria-label='Закрыть видео']");
  await waitFor(async () => (await count(".video-player")) === 0, { what: "the player closed" });
});
