// The browser sign-in in the real window, back by a deep link: the page calls
// the bridge's startOAuth; the product's opener starts the fake desktop
// browser, which follows the Zendrik ID stand-in's redirect to
// zendrik-desktop://auth/callback?… and hands it to `gio open`; the desktop
// starts the program a second time with that URL, the running instance takes
// it, and the call answers the sign-in result with the window shown.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState, startKeyring, startStandIn } from "./account.mjs";
import { interfaceShown, mainWindow, pastWatchdog, run, startOpenbox, title } from "./desktop.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// The fake browser as the desktop's http(s) handler in the test's folders.
function registerFakeBrowser(home) {
  const apps = path.join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  const script = path.join(root, "stand-ins/desktop-browser/browser.mjs");
  writeFileSync(path.join(apps, "zendrik-fake-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=Zendrik fake browser\nNoDisplay=true\n" +
    `Exec="${process.execPath}" "${script}" %u\n` +
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  writeFileSync(path.join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\n" +
    "x-scheme-handler/http=zendrik-fake-browser.desktop\n" +
    "x-scheme-handler/https=zendrik-fake-browser.desktop\n");
  const visited = path.join(home.root, "visited.log");
  writeFileSync(visited, "");
  return visited;
}

test("startOAuth signs in through a deep link delivered by a second launch", async () => {
  const home = makeHome();
  const visited = registerFakeBrowser(home);
  const standIn = await startStandIn();
  const stopKeyring = await startKeyring(home);
  const stopWm = await startOpenbox(home);
  const env = {
    ...home.env,
    SHELL: "/bin/sh",
    AUTH_REDIRECT_URI: "zendrik-desktop://auth/callback",
    ZENDRIK_SITE_ORIGIN: standIn.origin,
    FAKE_BROWSER_LOG: visited,
  };
  let s = null;
  try {
    s = await startSession({ binary, env, log });
    const sessionUp = Date.now();
    const { session } = s;
    await seedState(session);
    // Shown by the interface's first mode; closed once the start-up
    // watchdog has passed too (either would undo an earlier close).
    await interfaceShown();
    await pastWatchdog(sessionUp);
    run("wmctrl", ["-c", title]);
    await waitFor(() => !mainWindow(), { what: "the window hidden" });

    const answer = await session.execute(
      `return window.zendrikDesktop.startOAuth({ provider: "zendrik" }).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`,
      [], 90000);
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.provider, "zendrik");
    assert.equal(answer.value.user.provider, "zendrik");
    assert.equal(answer.value.token.refreshable, true);
    assert.equal(answer.value.token.refresh_token, undefined);
    await waitFor(() => mainWindow(), { what: "the window shown again" });

    const lines = readFileSync(visited, "utf8").split("\n");
    assert.ok(lines[0].includes("redirect_uri=zendrik-desktop%3A%2F%2Fauth%2Fcallback"), lines[0]);
    assert.ok(lines.some((l) => l.startsWith("zendrik-desktop://auth/callback?code=")), lines.join("\n"));
    assert.ok(lines.includes("gio-open-status 0"), lines.join("\n"));
    const stored = spawnSync("secret-tool", ["lookup", "service", "Zendrik Desktop", "user", "zendrik-id.refresh-token"],
      { env: { ...process.env, ...home.env }, encoding: "utf8" }).stdout;
    assert.match(stored, /^\{"token":"rt-[0-9a-f]+","protocol":"o_auth"\}$/);
  } finally {
    await s?.stop();
    await stopWm();
    await stopKeyring();
    standIn.child.kill("SIGTERM");
    home.remove();
  }
});
