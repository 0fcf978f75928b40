// Global shortcuts in the real program under Xvfb and openbox: keys pressed
// with xdotool reach the X grab, the quick-access shortcut toggles the main
// window and the voice shortcut shows it and tells the page, once per press
// even when held.
import assert from "node:assert/strict";
import { test } from "node:test";

import { interfaceShown, mainWindow, pastWatchdog, run, settle, startOpenbox } from "./desktop.mjs";
import { makeHome, sleep, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

const xdotool = (...args) => run("xdotool", args);
const shown = () => waitFor(() => mainWindow(), { what: "the main window shown", timeoutMs: 20000 });
const hidden = () => waitFor(() => !mainWindow(), { what: "the main window hidden", timeoutMs: 20000 });
const activeWindow = () => xdotool("getactivewindow").trim() || "none";
// Shown and the active window: what a toggle needs to hide it again. A
// timeout says which of the two was missing.
const focused = async () => {
  try {
    return await waitFor(() => {
      const id = mainWindow();
      return id && activeWindow() === id ? id : null;
    }, { what: "the main window shown and active", timeoutMs: 20000 });
  } catch (error) {
    const id = mainWindow();
    error.message += id ? ` (shown as ${id}; the active window is ${activeWindow()})` : " (hidden)";
    throw error;
  }
};

async function withProgram(fn) {
  const home = makeHome();
  const stopWm = await startOpenbox(home);
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    const sessionUp = Date.now();
    // Neither the interface's first mode nor the start-up watchdog may come
    // after a hide: both would show the window again.
    await interfaceShown();
    await pastWatchdog(sessionUp);
    // Every voice event the page hears lands in window.__voice.
    await s.session.execute(`
      window.__voice = [];
      const shell = window.__zendrikShell;
      return shell.invoke("plugin:event|listen", { event: "desktop:voice-shortcut", target: { kind: "Any" },
        handler: shell.callback((e) => window.__voice.push(e.payload)) });`);
    const set = (quickAccessShortcut, voiceShortcut) =>
      s.session.invoke("desktop_shortcuts_set", { payload: { quickAccessShortcut, voiceShortcut } });
    const voices = () => s.session.execute("return window.__voice.length");
    await fn({ session: s.session, set, voices });
  } finally {
    await s?.stop();
    await stopWm();
    home.remove();
  }
}

// Makes the shown main window the active one.
async function activate() {
  const id = await shown();
  xdotool("windowactivate", "--sync", id);
  await focused();
}

test("quick access toggles the main window per press", async () => {
  await withProgram(async ({ set, voices }) => {
    assert.deepEqual(await set("CommandOrControl+Shift+K", "none"), { ok: true, value: true });
    await activate();
    xdotool("key", "ctrl+shift+k");
    await hidden();
    xdotool("key", "ctrl+shift+k");
    await focused();
    xdotool("key", "ctrl+shift+k");
    await hidden();
    assert.equal(await voices(), 0);
  });
});

test("voice shows the main window and emits one event per press; equal values act as quick access", async () => {
  await withProgram(async ({ set, voices }) => {
    assert.deepEqual(await set("Ctrl+Shift+K", "Control+Alt+V"), { ok: true, value: true });
    await activate();
    xdotool("key", "ctrl+shift+k");
    await hidden();
    xdotool("key", "ctrl+alt+v");
    await focused();
    await waitFor(async () => (await voices()) === 1, { what: "one voice event" });
    xdotool("key", "ctrl+alt+v");
    await waitFor(async () => (await voices()) === 2, { what: "a second voice event" });
    assert.ok(mainWindow(), "shown");

    // Held past the auto-repeat delay (660 ms; the hold is the input, not
    // a wait), then pressed once more: two presses. Counted as events, so
    // the window manager's focus plays no part.
    xdotool("keydown", "ctrl+alt+v");
    await sleep(1500);
    xdotool("keyup", "v");
    xdotool("keyup", "ctrl+alt");
    xdotool("key", "ctrl+alt+v");
    await waitFor(async () => (await voices()) >= 4, { what: "the held and the next voice press" });
    // A repeat taken for a press would come before the last press and be
    // counted with it; the pause covers its event still on the way.
    await settle();
    assert.equal(await voices(), 4);

    // Equal after normalisation: one registration, pressing it toggles.
    assert.deepEqual(await set("Ctrl + Alt + J", "Control+Alt+J"), { ok: true, value: true });
    await activate();
    xdotool("key", "ctrl+alt+j");
    await hidden();
    // The old voice combination is gone: pressed while hidden it does
    // nothing, and the toggle pressed after it (handled after it) shows the
    // window. A live voice press would have shown it, and the toggle hidden
    // it again.
    xdotool("key", "ctrl+alt+v");
    xdotool("key", "ctrl+alt+j");
    await focused();
    assert.equal(await voices(), 4);
  });
});

test("an unparsable voice value fails while quick access works", async () => {
  await withProgram(async ({ set }) => {
    assert.deepEqual(await set("Control+Shift+K", "Control+Nope"), {
      ok: false,
      error: "Не удалось разобрать сочетание клавиш «Control+Nope»: неизвестная клавиша «nope»",
    });
    await activate();
    xdotool("key", "ctrl+shift+k");
    await hidden();
    xdotool("key", "ctrl+shift+k");
    await shown();
  });
});
